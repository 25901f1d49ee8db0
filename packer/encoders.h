// The compression methods the packer writes, and their encoders; the
// counterpart of the decoders' table (decoders/decoder.h). Stored data
// (method 2) needs no encoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace packer {

struct Encoder {
    uint8_t method;  // the method number an entry header gives
    // A stream that the method's decoder restores to exactly the given bytes.
    std::vector<uint8_t> (*encode)(const uint8_t* data, size_t size);
};

// The encoder of a method; null for one without.
const Encoder* encoder_for(uint8_t method);

}  // namespace packer
