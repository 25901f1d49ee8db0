/*
 * Looks up the encoder for a method number in a small constant table, whose wrappers give both
 * encoders the same two-argument signature.
 */
#include "packer/encoders.h"

#include "decoders/method10.h"
#include "decoders/method11.h"
#include "packer/method10_encoder.h"
#include "packer/method11_encoder.h"

namespace packer {
namespace {

// The encoders with their default choices.
std::vector<uint8_t> method10_default(const uint8_t* data, size_t size) { return method10_encode(data, size); }
std::vector<uint8_t> method11_default(const uint8_t* data, size_t size) { return method11_encode(data, size); }

constexpr Encoder encoders[] = {
    {method10::method_number, method10_default},
    {method11::method_number, method11_default},
};

}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed.
const Encoder* encoder_for(uint8_t method) {
    for (const Encoder& e : encoders)
        if (e.method == method) return &e;
    return nullptr;
}

}  // namespace packer
