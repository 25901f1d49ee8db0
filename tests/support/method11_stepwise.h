// A second, plain model of the method 11 decoder's steps, for tests: the
// byte-by-byte load rules and the resume points followed literally, one bit
// at a time, with its state in an ordinary struct. The real decoder must
// give the same status, the same counts and the same kept state on every
// call, whichever of its paths decodes a symbol.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_support {

struct Method11Model {
    // The documented state.
    std::vector<uint8_t> window = std::vector<uint8_t>(8192, 0);
    std::vector<uint16_t> code_table = std::vector<uint16_t>(629, 0);
    uint16_t table_size = 0;
    uint16_t position = 60;
    // Step fields.
    int resume_at = 0;
    uint32_t bit_buffer = 0;   // coded data: valid bits; table: the held bytes, first low
    unsigned bit_count = 0;    // coded data: valid bits; table: bits used of the first held byte
    unsigned held = 0;         // table: bytes held
    unsigned entries_left = 0, entry_width = 0;
    unsigned node = 0, match_length = 0, distance_high = 0, low_bits = 0;

    struct Result {
        uint16_t status;
        size_t consumed;
        std::vector<uint8_t> out;
    };
    // One step: input[0..count), room, end_of_input.
    Result step(const uint8_t* input, size_t count, size_t room, bool end_of_input);
};

}  // namespace testing_support
