// The installation settings: the ten fields of the settings record, how the
// record is read out of the settings block, split, and turned into the
// working values of a run.
//
// Owns: the field order, the item reading of the settings block, the
// splitting rule, `text_to_number` and the zero defaults. Guarantees: every
// read stays inside the block it is given; a damaged or short record only
// leaves fields empty. Relies on: the block layout of settings_block.h.
#pragma once

#include <stdint.h>

#include "installer/text.h"

namespace installer {

// Record order.
enum Field : uint8_t {
    completion_message = 0,
    disk_count,
    keystroke_text,
    exit_in_target,
    archive_name,
    space_needed,
    execute_keys,
    background_attribute,
    highlight_attribute,
    default_target,
    field_count,
};

inline constexpr uint8_t field_separator = 0xB3;

struct Settings {
    Text fields[field_count];
};

// The field's name as the publisher's tools show it (the names above).
const char* field_name(Field field);

// Reads one item of a settings block from pos on (the tag, then the value,
// quoted or not) and leaves pos at the start of the next item. Gives false
// when the tag ends the item list (value empty, pos unchanged).
bool read_item(const uint8_t* block, uint16_t block_size, uint16_t& pos, Text& value);

// Splits a record into the ten fields; fields that no separator ends are
// left empty, bytes after the tenth separator are ignored.
void split_record(const uint8_t* record, uint16_t length, Settings& out);

// The settings as the block holds them: the marker item's value is read and
// dropped, the record item's value is split.
void read_settings(const uint8_t* block, uint16_t block_size, Settings& out);

// Decimal with the installer's own rules: leading spaces skipped, a minus
// sign only right after them, spaces between digits skipped, the first other
// byte ends the number; 32-bit, overflow wraps.
int32_t text_to_number(const Text& t);

// True only for the single capital letter "Y".
bool is_yes(const Text& t);

struct WorkingValues {
    uint8_t background;  // attribute of the screen fill
    uint8_t highlight;   // attribute of the frame box
    int16_t disks;
    int32_t bytes_needed;
};

// The numbers a run derives, with 0 replaced by 7 for the attributes (tested
// on the low 16 bits, used as the low 8) and 0 by 1 for the disk count.
WorkingValues working_values(const Settings& settings);

}  // namespace installer
