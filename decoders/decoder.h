// What a decoding method is to the extraction loop, and the methods there
// are.
//
// A method's decoder is a resumable state machine over three blocks: it is
// handed a span of packed bytes in the input block, room in the output
// block, and the state block, which holds everything it keeps between
// calls (the caller never clears it). The extraction loop's side of the
// contract is in extractor/extract.h; each method states its own in its
// header. Adding a method: its module here (decoder_init, decoder_step,
// method_number, its state inside decoder_state_size bytes), one line in
// the table of decoder.cc, its encoder in packer/, its tests.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace decoders {

// decoder_step's result, of which the loop looks at the low 8 bits only.
constexpr uint16_t step_again = 0;     // call again: input used up or room filled
constexpr uint16_t step_complete = 1;  // the entry's data is complete

constexpr bool entry_complete(uint16_t result) { return (result & 0xFF) == step_complete; }

struct Decoder {
    uint8_t method;  // the method number an entry header gives
    // Prepares the state block for the next entry; called once before its
    // first step.
    void (*decoder_init)(platform::StateBlock state);
    // Decodes from input[0 .. *input_count) into output[0 .. *output_count).
    // On return the counts hold the bytes used up and written. Gives
    // step_complete when the entry is complete, step_again otherwise.
    uint16_t (*decoder_step)(platform::input_ptr<const uint8_t> input, uint16_t* input_count,
                             platform::OutputBlock output, uint16_t* output_count, platform::StateBlock state,
                             uint16_t end_of_input);
};

// The decoder of a method; null for one without (stored data, or a number
// the kit does not know).
const Decoder* decoder_for(uint8_t method);

// Bytes of the one state block that every method shares (method 10's state,
// the largest).
uint16_t decoder_state_size();

}  // namespace decoders
