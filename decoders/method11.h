// Method 11: the LZ77 variant with an 8,192-byte window and a code tree
// sent at the start of the data. Resumable; all state in the caller's block.
//
// The state block is the one the extractor allocates for both methods
// (40,214 bytes, starting on a paragraph): the documented state takes its
// first 9,462 bytes (decoders/method11_state.h) and a lookup table derived
// from the code tree follows them. Nothing else is kept between steps.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace method11 {

constexpr uint8_t method_number = 11;

// The decoder as decoders/decoder.h describes it.
void decoder_init(platform::StateBlock state);
uint16_t decoder_step(platform::input_ptr<const uint8_t> input, uint16_t* input_count, platform::OutputBlock output,
                      uint16_t* output_count, platform::StateBlock state, uint16_t end_of_input);

}  // namespace method11
