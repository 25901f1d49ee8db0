// Placeholder until the method 10 decoder lands: every entry ends at once.
#include "decoders/method10.h"

namespace method10 {

uint16_t decoder_state_size() { return 40214; }

void decoder_init(platform::FarBytes) {}

uint16_t decoder_step(platform::FarBytes, uint16_t* input_count, platform::FarBytes,
                      uint16_t* output_count, platform::FarBytes, uint16_t) {
    *input_count = 0;
    *output_count = 0;
    return 1;
}

}  // namespace method10
