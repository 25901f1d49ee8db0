// Method 11: the fixed code for the upper part of a match distance.
//
// Owns the two constant tables of that code. `distance_code_lengths` gives
// the length of the code word of each `distance_high` value (0 to 63);
// `distance_code_lookup` maps the next 8 bits of the stream (the first bit
// read as bit 0) to the value whose code word begins those bits, so that a
// distance code is decoded by one lookup instead of bit by bit.
//
// Both are built at compile time from the lengths alone: the set of words of
// each length is that of the canonical prefix code (words counted upwards,
// shorter first, first bit most significant), and within one length the
// values are matched to the words in increasing order of each word read with
// its first bit as least significant. tests/decoders checks the result
// against the code words written out bit by bit.
#pragma once

#include <stdint.h>

namespace method11 {

constexpr uint16_t distance_values = 64;    // distance_high is 0 to 63
constexpr uint16_t distance_lookup_bits = 8;
constexpr uint16_t distance_lookup_size = 1u << distance_lookup_bits;

struct DistanceLengths {
    uint8_t v[distance_values];
};
struct DistanceLookup {
    uint8_t v[distance_lookup_size];
};

constexpr DistanceLengths make_distance_code_lengths() {
    DistanceLengths t{};
    for (uint16_t i = 0; i < distance_values; ++i)
        t.v[i] = i < 1 ? 3 : i < 4 ? 4 : i < 12 ? 5 : i < 24 ? 6 : i < 48 ? 7 : 8;
    return t;
}

inline constexpr DistanceLengths distance_code_lengths_table = make_distance_code_lengths();

// Reverses the low n bits of w: a canonical word (first bit most
// significant) becomes the pattern in which it arrives (first bit lowest).
constexpr uint16_t reverse_bits(uint16_t w, uint16_t n) {
    uint16_t r = 0;
    for (uint16_t i = 0; i < n; ++i) r = static_cast<uint16_t>(r | (((w >> i) & 1u) << (n - 1 - i)));
    return r;
}

constexpr DistanceLookup make_distance_code_lookup() {
    DistanceLookup t{};
    const DistanceLengths& len = distance_code_lengths_table;
    uint16_t code = 0;       // next canonical word, first bit most significant
    uint16_t prev_len = 0;
    uint16_t first = 0;      // first value of the current length
    for (uint16_t v = 0; v <= distance_values; ++v) {
        if (v == distance_values || len.v[v] != prev_len) {
            // Values first .. v-1 have length prev_len and took the words
            // code - (v - first) .. code - 1. Match them to those words in
            // increasing order of the words as they arrive.
            uint16_t count = static_cast<uint16_t>(v - first);
            uint16_t patterns[distance_values] = {};
            for (uint16_t k = 0; k < count; ++k)
                patterns[k] = reverse_bits(static_cast<uint16_t>(code - count + k), prev_len);
            for (uint16_t a = 0; a < count; ++a)          // insertion sort, count <= 24
                for (uint16_t b = a; b > 0 && patterns[b - 1] > patterns[b]; --b) {
                    uint16_t x = patterns[b];
                    patterns[b] = patterns[b - 1];
                    patterns[b - 1] = x;
                }
            for (uint16_t k = 0; k < count; ++k)
                for (uint16_t i = patterns[k]; i < distance_lookup_size; i = static_cast<uint16_t>(i + (1u << prev_len)))
                    t.v[i] = static_cast<uint8_t>(first + k);
            if (v == distance_values) break;
            code = static_cast<uint16_t>(code << (len.v[v] - prev_len));
            prev_len = len.v[v];
            first = v;
        }
        code = static_cast<uint16_t>(code + 1);
    }
    return t;
}

inline constexpr DistanceLookup distance_code_lookup_table = make_distance_code_lookup();

// The names the decoder uses: plain arrays of constant data.
inline constexpr const uint8_t (&distance_code_lengths)[distance_values] = distance_code_lengths_table.v;
inline constexpr const uint8_t (&distance_code_lookup)[distance_lookup_size] = distance_code_lookup_table.v;

static_assert(distance_code_lookup[0] == 0 && distance_code_lookup[1] == 4 &&
                  distance_code_lookup[2] == 1 && distance_code_lookup[3] == 24 &&
                  distance_code_lookup[15] == 48,
              "distance code built in the wrong bit order");

}  // namespace method11
