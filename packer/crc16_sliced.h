// CRC-16 (reflected 0xA001, initial 0) eight bytes at a time, for the host:
// the same result as extractor::crc16_update, about four times faster.
//
// Slicing by eight: table k gives the CRC of a byte followed by k zero
// bytes, so the eight bytes of a group (the running CRC folded into the
// first two) are looked up independently and the lookups combined by
// exclusive-or, instead of a chain of eight dependent lookups.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "extractor/crc16.h"

namespace packer {

struct Crc16SlicedTables {
    uint16_t t[8][256];
};

constexpr Crc16SlicedTables make_crc16_sliced_tables() {
    Crc16SlicedTables s{};
    for (int b = 0; b < 256; ++b) s.t[0][b] = extractor::crc16_table.entry[b];
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b)
            s.t[k][b] = static_cast<uint16_t>((s.t[k - 1][b] >> 8) ^ s.t[0][s.t[k - 1][b] & 0xFF]);
    return s;
}

inline constexpr Crc16SlicedTables crc16_sliced_tables = make_crc16_sliced_tables();

inline uint16_t crc16_sliced(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = crc16_sliced_tables.t;
    while (n >= 8) {
        crc = static_cast<uint16_t>(t[7][(p[0] ^ crc) & 0xFF] ^ t[6][p[1] ^ (crc >> 8)] ^
                                    t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                    t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF]);
    return crc;
}

}  // namespace packer
