// Method 10: the LZW variant with two code layouts, slot reuse and a
// run-length layer (marker 0x90). Resumable; all state in the caller's block.
//
// The decoder owns nothing but the state block it is handed: every field and
// table it keeps between calls lives there, so the block may be copied or
// moved between calls. It guarantees that a call never uses up more input
// than offered, never writes more than the room offered, never reads back
// what it wrote, and that every call uses up input, writes output or ends
// the entry, whatever the bytes it is given. It relies on decoder_init before
// the first step of each entry and on at least one byte of room per call.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace method10 {

constexpr uint8_t method_number = 10;

// Bytes of state the decoder needs; the driver sizes the shared state block
// for both methods from this value.
uint16_t decoder_state_size();

// The decoder as decoders/decoder.h describes it.
void decoder_init(platform::StateBlock state);
uint16_t decoder_step(platform::input_ptr<const uint8_t> input, uint16_t* input_count, platform::OutputBlock output,
                      uint16_t* output_count, platform::StateBlock state, uint16_t end_of_input);

}  // namespace method10
