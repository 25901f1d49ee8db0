// Host side: expanding a whole method 10 or 11 stream in memory, driving the
// decoder exactly as the self-extractor does (input in blocks of 65,024
// bytes, output rooms of 4,096 bytes), for the tool's decode and test
// commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace packer {

struct Expanded {
    std::vector<uint8_t> bytes;
    bool complete;  // the decoder ended the entry (end code, or its data ran out)
};

// Stops early (complete false) once more than limit bytes have come out,
// which no sound entry of an archive does (its size is limited).
Expanded expand_stream(uint8_t method, const uint8_t* packed, size_t size, size_t limit);

}  // namespace packer
