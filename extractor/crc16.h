// CRC-16 of every entry's unpacked data: the reflected polynomial 0xA001,
// initial value 0, bits taken least significant first, no final inversion
// (the CRC-16 catalogued as CRC-IBM; "123456789" gives 0xBB3D).
//
// Owns: the 256-entry table, built at compile time, and the entry points:
// - crc16_update: the table form, one lookup per byte, over bytes of any
//   kind; what the DOS program runs.
// - crc16_input_block, crc16_output_block: what the extraction loop calls
//   over the bytes of a stored entry (in the input block) and of a decoded
//   one (in the output block). Their definitions here are weak and simply
//   run crc16_update; a host program may link faster forms in their place,
//   which must give identical results.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace extractor {

constexpr uint16_t crc16_polynomial = 0xA001;

// Table entry for one byte, by the bit-by-bit definition.
constexpr uint16_t crc16_entry(uint8_t byte) {
    uint16_t c = byte;
    for (int bit = 0; bit < 8; ++bit)
        c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ crc16_polynomial : c >> 1);
    return c;
}

struct Crc16Table {
    uint16_t entry[256];
};

constexpr Crc16Table make_crc16_table() {
    Crc16Table t{};
    for (int i = 0; i < 256; ++i) t.entry[i] = crc16_entry(static_cast<uint8_t>(i));
    return t;
}

inline constexpr Crc16Table crc16_table = make_crc16_table();

template <class Bytes>
uint16_t crc16_update(uint16_t crc, Bytes data, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_table.entry[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_input_block(uint16_t crc, platform::input_ptr<const uint8_t> data, uint16_t count);
uint16_t crc16_output_block(uint16_t crc, platform::output_ptr<const uint8_t> data, uint16_t count);

}  // namespace extractor
