// The settings record of an installer file as the publisher's tools see
// it: where setup mode finds the record slot in the file, the fields by
// name, and what INSTALL will make of each value when it reads the record
// back. Shared by `tallyset settings`, which writes what it is given and
// warns, and `tallyset disk`, which refuses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "installer/settings.h"

namespace tallyset {

struct SettingsPlace {
    uint64_t slot;   // file offset of the record slot
    uint64_t block;  // file offset of the settings block
};

// The marker search of setup mode over window, the file's last 2000 bytes
// (which start at window_at in a file of file_size bytes). False when there
// is no marker, or the block it points at does not lie inside the file.
bool locate_settings(const std::vector<uint8_t>& window, uint64_t window_at, uint64_t file_size,
                     SettingsPlace& at);

// The settings of an installer program held whole in memory, read as the
// running installer reads its block, and where setup mode would write
// them. False when setup mode would find no block.
bool read_installer_settings(const std::vector<uint8_t>& program, installer::Settings& out, SettingsPlace& at);

// The field of that name (installer::field_name), or -1.
int settings_field(const std::string& name);

// The most bytes a value holds: what setup's line input takes.
constexpr size_t answer_limit = 127;

// Sets the field to value's bytes (at most answer_limit of them).
void set_field(installer::Settings& s, installer::Field f, const std::string& value);

// Sets the field to a value the user typed (cp437_from_typed: the locale's
// encoding, "\xHH" for a byte). False, the field as it was, with "FIELD:
// why" in *error when the value has no code page 437 form or holds more than
// answer_limit bytes.
bool set_typed_field(installer::Settings& s, installer::Field f, const std::string& typed, std::string* error);

// The fields as the record stores them: all but the completion message
// upper-cased, as setup mode stores them.
installer::Settings as_stored(const installer::Settings& given);

// Each way in which INSTALL, reading the record these values make, would
// not take a value as given, one sentence each naming the field: a double quote or 0x00 ends the record there (nothing later is
// looked at), 0xB3 splits a field, a default target or keystrokes of more
// keys than the keyboard buffer holds, a default target that fails the
// ":\" test INSTALL makes of the target, a yes/no field other than Y or N,
// and a number that does not read as the number it spells. Empty values
// are taken as given (the documented defaults).
std::vector<std::string> settings_problems(const installer::Settings& given);

}  // namespace tallyset
