/*
 * Maps a method number to its init and step functions through a constant table searched in order.
 */
#include "decoders/decoder.h"

#include "decoders/method10.h"
#include "decoders/method11.h"

namespace decoders {
namespace {

constexpr Decoder decoders[] = {
    {method10::method_number, method10::decoder_init, method10::decoder_step},
    {method11::method_number, method11::decoder_init, method11::decoder_step},
};

}  // namespace

const Decoder* decoder_for(uint8_t method) {
    for (const Decoder& d : decoders)
        if (d.method == method) return &d;
    return nullptr;
}

// Sized by method 10 alone, so a method with a larger state must change this.
uint16_t decoder_state_size() { return method10::decoder_state_size(); }

}  // namespace decoders
