// Host-only method 11 encoder: gives a stream that the method 11 decoder
// restores to exactly the given bytes.
//
// Levels trade time for size: 1 to 3 take the longest match at each place
// (greedy), 4 to 6 look one byte ahead for a longer one (lazy), 7 to 9
// choose matches and literals by their price in bits over blocks of 64 K
// (an optimal parse), 9 with three passes, each priced by the code the one
// before gave.
//
// For packing in parallel and from a stream, an entry is parsed in
// segments of method11_segment bytes. A segment's parse depends only on its
// own bytes, the 8,192 bytes before it, where it lies in the entry and the
// prices of its pass, so segments may be parsed in any order on any thread
// and the stream is the same. The last pass keeps its parse as tokens; once
// the counts of every segment are in, the code is built and the tokens are
// coded in order. method11_encode does all of this in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "packer/byte_sink.h"

namespace packer {

constexpr int method11_fastest_level = 1;
constexpr int method11_smallest_level = 9;
// As fast as gzip -6 on the benchmark corpus, and smaller (bench/).
constexpr int method11_default_level = 6;

// The whole stream in memory; the smallest by default, as the tool's encode
// command and the benchmarks have always had it.
std::vector<uint8_t> method11_encode(const uint8_t* data, size_t size, int level = method11_smallest_level);

// Segments are whole blocks of the optimal parse.
constexpr size_t method11_segment = size_t{1} << 18;
// Bytes of history before a segment that its parse looks at.
constexpr size_t method11_history = 8192;

constexpr unsigned method11_symbols = 315;

struct Method11Counts {
    uint64_t symbol[method11_symbols] = {};
    uint64_t distance_bits = 0;  // distance codes and low bits of every match
    void add(const Method11Counts& other);
};

// Bits per symbol, in 1/16 bit, as the optimal parse sees them.
struct Method11Prices {
    uint32_t symbol[method11_symbols] = {};
};

int method11_passes(int level);
Method11Prices method11_first_prices(const uint64_t byte_counts[256], uint64_t size);
Method11Prices method11_next_prices(const Method11Counts& counts);

// Parses the segment that starts at segment_offset of an entry of
// entry_size bytes. view holds method11_history bytes before the segment
// (spaces where they lie before the entry) and then the segment's bytes.
// Adds what the parse uses to counts; with tokens, also writes the parse
// there for Method11Coder.
void method11_parse_segment(const uint8_t* view, size_t segment_size, uint64_t segment_offset, uint64_t entry_size,
                            int level, const Method11Prices& prices, Method11Counts& counts, ByteSink* tokens);

// Size of the stream that the counts of a whole entry's last pass give.
uint64_t method11_packed_size(const Method11Counts& counts);

// Codes the tokens of a whole entry, given in order, into the stream: the
// code table first (from counts, which must be those of these tokens), the
// end code last.
class Method11Coder {
public:
    Method11Coder(const Method11Counts& counts, ByteSink& out);
    ~Method11Coder();
    Method11Coder(const Method11Coder&) = delete;
    Method11Coder& operator=(const Method11Coder&) = delete;

    // Any pieces of the token bytes, in order.
    void tokens(const uint8_t* bytes, size_t n);
    void finish();

private:
    struct Code;
    void put_token(uint16_t symbol, uint16_t distance);

    BitSink bits_;
    std::vector<Code> codes_;
    uint8_t held_[4];   // the start of a token cut by the end of a piece
    unsigned held_count_ = 0;
    uint64_t produced_ = 0;
};

}  // namespace packer
