// Building the settings record, and the marker scan.
#include "installer/record.h"

namespace installer {
namespace {

// Record order with the completion message first and kept as typed; the
// rest, upper-cased, in the order the record joins them.
constexpr Field joined_fields[] = {
    disk_count,   keystroke_text, exit_in_target,      archive_name,        space_needed,
    execute_keys, background_attribute, highlight_attribute, default_target,
};
static_assert(sizeof(joined_fields) / sizeof(joined_fields[0]) == field_count - 1);

struct SlotWriter {
    uint8_t* slot;
    uint16_t length;  // full length so far, also past the slot

    void put(uint8_t b) {
        if (length < record_slot_size) slot[length] = b;
        ++length;
    }
};

}  // namespace

uint16_t build_record(const Settings& settings, uint8_t* slot) {
    SlotWriter w{slot, 0};
    const Text& message = settings.fields[completion_message];
    for (uint16_t i = 0; i < message.length; ++i) w.put(message.bytes[i]);
    w.put(field_separator);
    for (Field f : joined_fields) {
        const Text& t = settings.fields[f];
        for (uint16_t i = 0; i < t.length; ++i) w.put(upper_case(t.bytes[i]));
        w.put(field_separator);
    }
    while (w.length < record_fill_length) w.put(' ');
    return w.length;
}

bool marker_scan_step(MarkerScan& scan, uint8_t b) {
    if (b == marker_letter(scan.matched)) {
        ++scan.matched;
        if (scan.matched == marker_length) {
            scan.matched = 0;
            return true;
        }
        return false;
    }
    scan.matched = 0;
    return false;
}

}  // namespace installer
