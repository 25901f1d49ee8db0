#include "extractor/crc16.h"

namespace extractor {

// Weak, so that a host program can put faster forms with identical results
// in their place without the core knowing of them.
__attribute__((weak)) uint16_t crc16_input_block(uint16_t crc, platform::input_ptr<const uint8_t> data,
                                                 uint16_t count) {
    return crc16_update(crc, data, count);
}

__attribute__((weak)) uint16_t crc16_output_block(uint16_t crc, platform::output_ptr<const uint8_t> data,
                                                  uint16_t count) {
    return crc16_update(crc, data, count);
}

}  // namespace extractor
