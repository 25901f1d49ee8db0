// Host-only method 10 encoder: gives a stream that the method 10 decoder
// restores to exactly the given bytes.
//
// The bytes go through the run-length layer first (0x90 as 0x90 0x00; runs
// as the byte, 0x90 and the count), then are coded against a dictionary that
// repeats the decoder's own steps (layouts, widths, ages, the reuse scan):
// by the longest match, or by a one-code lookahead that takes a shorter
// match when the next code then reaches clearly further; by default both,
// and the smaller stream is kept. The encoder never sends a slot the decoder
// has not filled yet, nor one whose chain the reuse scan has turned into a
// loop, and never relies on what the decoder's state held before the entry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "packer/byte_sink.h"

namespace packer {

enum class Method10Parse {
    best,       // both below, and the smaller stream kept
    lookahead,  // smaller streams on most data, with fewer codes to decode
    greedy,     // the longest match at every code; fastest to encode
};

std::vector<uint8_t> method10_encode(const uint8_t* data, size_t size,
                                     Method10Parse parse = Method10Parse::best);

// One parse (lookahead or greedy) fed in pieces, the stream going to out as
// it is made. The stream is the same however the bytes are cut.
class Method10Encoder {
public:
    Method10Encoder(Method10Parse parse, ByteSink& out);
    ~Method10Encoder();
    Method10Encoder(const Method10Encoder&) = delete;
    Method10Encoder& operator=(const Method10Encoder&) = delete;

    void put(const uint8_t* data, size_t size);
    void finish();
    // Length of the stream so far, in bits.
    uint64_t bits_so_far() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The run-length layer alone: the bytes the decoder's dictionary must yield
// for data to come out. Exposed for tests.
std::vector<uint8_t> method10_run_length(const uint8_t* data, size_t size);

}  // namespace packer
