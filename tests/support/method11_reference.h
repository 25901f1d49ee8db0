// A plain reference decoder for method 11 streams, written for clarity and
// not for speed: the whole entry's data at once, one bit at a time, the
// distance code matched against its code words as written out in the format
// notes. The tests and the fuzz target compare the real decoder with it.
//
// It ends where the real decoder ends an entry: the end code; the data used
// up in the table header, in a walk, or in a distance field (bits beyond the
// data are never decoded); table_size outside 2 to 629; entry_width above
// 16; a walk reading past the table; a leaf symbol above 314.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace testing_support {

enum class Method11End {
    end_code,         // the entry's data is complete
    data_ended,       // the bits ran out
    bad_table_size,   // below 2 or above 629
    bad_entry_width,  // above 16
    past_table,       // a walk would read an entry at table_size or beyond
    bad_symbol,       // a leaf for a symbol above 314
};

const char* to_string(Method11End end);

struct Method11Decoded {
    std::vector<uint8_t> output;
    Method11End end = Method11End::data_ended;
    size_t bits_used = 0;   // bits of the data decoded, header included
};

Method11Decoded method11_reference_decode(const std::vector<uint8_t>& packed);

// The code word of a distance_high value (0 to 63), first bit first, as the
// format notes list them.
std::string method11_distance_word(unsigned distance_high);

}  // namespace testing_support
