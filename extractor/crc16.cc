#include "extractor/crc16.h"

namespace extractor {

uint16_t crc16_update(uint16_t crc, platform::FarBytes data, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_table.entry[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Weak, so that a host program can put a faster form with identical results
// in its place without the core knowing of it.
__attribute__((weak)) uint16_t crc16_block(uint16_t crc, platform::FarBytes data, uint16_t count) {
    return crc16_update(crc, data, count);
}

}  // namespace extractor
