// The settings record as setup writes it, and the search for the settings
// block in an installer file.
//
// Owns: building the record from the ten fields, and the marker scan over
// the bytes of a file. Both are shared by setup mode and by the publisher's
// host tool, so a record written either way is the same byte for byte.
// Guarantees: building never writes more than the 130-byte slot holds; a
// record that would not fit is reported by its length. Relies on the field
// order of settings.h and the block layout of settings_block.h.
#pragma once

#include <stdint.h>

#include "installer/settings.h"
#include "installer/settings_block.h"

namespace installer {

// Builds the record into slot (room for record_slot_size bytes): the
// completion message as typed, then the other nine fields upper-cased, each
// field followed by the separator, filled with spaces up to 120 bytes. Gives
// the record's full length; when it exceeds record_slot_size the record does
// not fit, and only its first bytes are in slot.
uint16_t build_record(const Settings& settings, uint8_t* slot);

// The marker search, fed one byte at a time. A byte equal to the next
// expected letter moves on; any other byte starts the search over with the
// byte after it (the mismatching byte is not looked at again as a first
// letter).
struct MarkerScan {
    uint8_t matched;  // letters matched so far
};

inline void marker_scan_start(MarkerScan& scan) { scan.matched = 0; }

// Gives true when b completes the marker.
bool marker_scan_step(MarkerScan& scan, uint8_t b);

}  // namespace installer
