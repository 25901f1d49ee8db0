// Reading the settings block and the settings record it holds.
//
// The block is a list of items (tag, text, 0x00) ended by the tag FF FF; the
// first item is the marker, the second the record. The record is a row of
// fields, each ended by the separator 0xB3. Everything here reads a block
// that may have been rewritten on disk by setup or by a tool, so every loop is
// bounded by the block's size, never by the bytes it expects to find.
#include "installer/settings.h"

namespace installer {
namespace {

constexpr uint16_t end_of_items = 0xFFFF;
constexpr uint8_t item_end = 0x00;
constexpr uint8_t quote = '"';

constexpr const char* names[field_count] = {
    "completion_message", "disk_count",  "keystroke_text",       "exit_in_target",
    "archive_name",       "space_needed", "execute_keys",        "background_attribute",
    "highlight_attribute", "default_target",
};

}  // namespace

const char* field_name(Field field) { return field < field_count ? names[field] : ""; }

bool read_item(const uint8_t* block, uint16_t block_size, uint16_t& pos, Text& value) {
    text_clear(value);
    if (block_size < 2 || pos > block_size - 2) return false;
    uint16_t tag = static_cast<uint16_t>(block[pos] | (block[pos + 1] << 8));
    if (tag == end_of_items) return false;
    uint16_t p = static_cast<uint16_t>(pos + 2);
    while (p < block_size && block[p] == ' ') ++p;
    if (p < block_size && block[p] == quote) {
        ++p;
        while (p < block_size && block[p] != quote && block[p] != item_end) {
            (void)text_append_byte(value, block[p]);  // a slot value is at most 130 bytes
            ++p;
        }
    } else {
        // An unquoted value runs to a comma or the item's end, trailing
        // spaces removed; the block as built holds none.
        while (p < block_size && block[p] != ',' && block[p] != item_end) {
            (void)text_append_byte(value, block[p]);  // bounded by the capacity
            ++p;
        }
        while (value.length > 0 && value.bytes[value.length - 1] == ' ') --value.length;
    }
    // The next item begins after this item's end byte.
    while (p < block_size && block[p] != item_end) ++p;
    pos = p < block_size ? static_cast<uint16_t>(p + 1) : block_size;
    return true;
}

void split_record(const uint8_t* record, uint16_t length, Settings& out) {
    for (Text& f : out.fields) text_clear(f);
    Text accumulator;
    text_clear(accumulator);
    uint16_t separators = 0;
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t b = record[i];
        if (b != field_separator) {
            (void)text_append_byte(accumulator, b);  // a field is at most as long as the record
            continue;
        }
        ++separators;
        if (separators <= field_count) out.fields[separators - 1] = accumulator;
        text_clear(accumulator);
    }
}

void read_settings(const uint8_t* block, uint16_t block_size, Settings& out) {
    uint16_t pos = 0;
    Text value;
    (void)read_item(block, block_size, pos, value);  // the marker: its value means nothing here
    (void)read_item(block, block_size, pos, value);  // no record item leaves every field empty
    split_record(value.bytes, value.length, out);
}

int32_t text_to_number(const Text& t) {
    uint16_t i = 0;
    while (i < t.length && t.bytes[i] == ' ') ++i;
    bool negative = false;
    if (i < t.length && t.bytes[i] == '-') {
        negative = true;
        ++i;
    }
    uint32_t v = 0;
    for (; i < t.length; ++i) {
        uint8_t b = t.bytes[i];
        if (b == ' ') continue;
        if (b < '0' || b > '9') break;
        v = v * 10u + static_cast<uint32_t>(b - '0');
    }
    return static_cast<int32_t>(negative ? 0u - v : v);
}

bool is_yes(const Text& t) { return t.length == 1 && t.bytes[0] == 'Y'; }

namespace {

uint8_t attribute_of(const Text& t) {
    uint16_t low = static_cast<uint16_t>(text_to_number(t));
    return low == 0 ? 7 : static_cast<uint8_t>(low);
}

}  // namespace

WorkingValues working_values(const Settings& settings) {
    WorkingValues w;
    w.background = attribute_of(settings.fields[background_attribute]);
    w.highlight = attribute_of(settings.fields[highlight_attribute]);
    w.disks = static_cast<int16_t>(static_cast<uint16_t>(text_to_number(settings.fields[disk_count])));
    if (w.disks == 0) w.disks = 1;
    w.bytes_needed = text_to_number(settings.fields[space_needed]);
    return w;
}

}  // namespace installer
