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

void decoder_init(platform::FarBytes state);

// Decodes from input[0 .. *input_count) into output[0 .. *output_count).
// On return the counts hold the bytes used up and written. Gives 1 when the
// entry is complete, 0 to be called again.
uint16_t decoder_step(platform::FarBytes input, uint16_t* input_count, platform::FarBytes output,
                      uint16_t* output_count, platform::FarBytes state, uint16_t end_of_input);

}  // namespace method11
