// Setup mode: the publisher answers a question for every setting, and the
// record built from the answers is written into INSTALL.COM in the current
// directory.
//
// Owns: the questions and their order, find_marker over the file's last
// 2000 bytes, write_record. Guarantees: only bytes inside the record slot are
// ever written; a record that does not fit the slot is refused and nothing
// is written; the publisher is told when the file or its settings block is
// not found. Relies on record.h for the record and the marker scan.
#pragma once

#include <stdint.h>

#include "installer/services.h"
#include "installer/settings.h"

namespace installer {

enum class MarkerSearch : uint8_t {
    found,
    not_opened,  // no INSTALL.COM here, or the file is held by another program
    no_marker,   // the file holds no settings block in its last 2000 bytes
};

struct InstallerFile {
    uint16_t handle;         // open when the search did not end in not_opened
    uint32_t slot_position;  // file offset of the record slot, when found
};

// Opens INSTALL.COM in the current directory (read and write, deny read and
// write, not inherited) and looks for the marker.
MarkerSearch find_marker(Machine& m, InstallerFile& file);

// Writes the record at the slot position; gives the DOS error, 101 when the
// write was cut short.
uint16_t write_record(Machine& m, InstallerFile& file, const uint8_t* record, uint16_t length);

// The questions, the record written, the status line; ends the program.
[[noreturn]] void run_setup(Machine& m, Settings& settings);

}  // namespace installer
