// The settings block: where the installer file carries its settings record.
//
// Owns: the block's layout and the block itself, in the program's own
// initialised data. Guarantees: the block as built holds the marker item and
// the record item with the shipped record in its 130-byte slot. Relies on the
// build placing the block's section so that the finished program file has
// the whole block within its last 2000 bytes and the marker text nowhere
// else (programs/install does that for the host executable).
//
// Layout, offsets from the block's first byte:
//   0  tag of the marker item      2  ' "' + 13 marker letters + '"'
//   18 0x00                        19 tag of the record item
//   21 ' '  22 '"'                 23 the record slot, 130 bytes
//   153 '"'  154 0x00              155 FF FF, end of the item list
#pragma once

#include <stdint.h>

namespace installer {

inline constexpr uint16_t settings_block_size = 157;
inline constexpr uint16_t record_slot_offset = 23;
inline constexpr uint16_t record_slot_size = 130;
inline constexpr uint16_t marker_length = 13;
inline constexpr uint16_t marker_offset = 4;  // first marker letter (after the space and quote)
// From the byte after the marker's last letter to the slot: the closing
// quote, the item end, the two tag bytes, the space and the opening quote.
inline constexpr uint16_t marker_to_slot = 6;
// A record shorter than this is filled up with spaces when setup writes it.
inline constexpr uint16_t record_fill_length = 120;
// The part of the installer file that setup searches for the marker.
inline constexpr uint16_t search_window = 2000;

static_assert(marker_offset + marker_length + marker_to_slot == record_slot_offset);
static_assert(record_slot_offset + record_slot_size + 4 == settings_block_size);

// The two halves the marker text is joined from; the whole text exists only
// inside the block, so that a search of the program file finds the block.
inline constexpr char marker_first_part[] = "Patch";
inline constexpr char marker_second_part[] = "Location";
static_assert(sizeof(marker_first_part) - 1 + sizeof(marker_second_part) - 1 == marker_length);

// Letter i of the marker.
constexpr uint8_t marker_letter(uint16_t i) {
    constexpr uint16_t first = sizeof(marker_first_part) - 1;
    return static_cast<uint8_t>(i < first ? marker_first_part[i] : marker_second_part[i - first]);
}

struct SettingsBlock {
    uint8_t bytes[settings_block_size];
};

// The running program's own block, as the program file held it when it was
// started.
extern SettingsBlock settings_block;

}  // namespace installer
