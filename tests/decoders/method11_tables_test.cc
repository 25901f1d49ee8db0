// The fixed distance code tables against the code words written out bit by
// bit, as the format notes list them.
#include <gtest/gtest.h>

#include <string>

#include "decoders/method11_tables.h"
#include "tests/support/method11_reference.h"

namespace {

using testing_support::method11_distance_word;

TEST(Method11DistanceCode, LengthsAreThoseOfTheWords) {
    for (unsigned v = 0; v < 64; ++v)
        EXPECT_EQ(method11::distance_code_lengths[v], method11_distance_word(v).size()) << "value " << v;
}

TEST(Method11DistanceCode, WordsFormACompletePrefixCode) {
    double kraft = 0;
    for (unsigned a = 0; a < 64; ++a) {
        // Each word adds 2 to the power of minus its length, 1/256 for 8 bits. Such sums are exact
        // in a double, so comparing with 1.0 needs no tolerance.
        std::string wa = method11_distance_word(a);
        kraft += 1.0 / (1u << wa.size());
        for (unsigned b = 0; b < 64; ++b)
            if (a != b) {
                // rfind from position 0 can only match at the start, so 0 means that wa is a
                // prefix.
                EXPECT_NE(method11_distance_word(b).rfind(wa, 0), 0u) << wa << " prefixes " << b;
            }
    }
    EXPECT_EQ(kraft, 1.0);
}

TEST(Method11DistanceCode, LookupGivesTheWordThatBeginsTheNextEightBits) {
    for (unsigned i = 0; i < 256; ++i) {
        std::string next;
        // Index 1 becomes "10000000". Indexes 0 and 8 both give value 0: the bits behind a
        // complete word do not matter.
        for (unsigned k = 0; k < 8; ++k) next += ((i >> k) & 1u) ? '1' : '0';   // first bit is bit 0
        int want = -1;
        for (unsigned v = 0; v < 64; ++v)
            if (next.rfind(method11_distance_word(v), 0) == 0) want = static_cast<int>(v);
        EXPECT_EQ(method11::distance_code_lookup[i], want) << "index " << i << " bits " << next;
    }
}

// These literal values do not depend on method11_distance_word, which the other tests rely on.
TEST(Method11DistanceCode, FirstSixteenLookupEntries) {
    const unsigned want[16] = {0, 4, 1, 24, 2, 12, 5, 25, 0, 13, 6, 26, 3, 14, 7, 48};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(method11::distance_code_lookup[i], want[i]) << i;
}

}  // namespace
