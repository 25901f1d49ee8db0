// The method 11 packer: streams that the decoder (and the reference
// decoder) restore exactly, with a well-formed header, for text, binary,
// runs and random data from 0 bytes to several MB.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoders/method11.h"
#include "packer/method11_encoder.h"
#include "tests/support/decoder_driver.h"
#include "tests/support/method11_reference.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

const Decoder& m11 = *decoders::decoder_for(method11::method_number);

// Whole words are added until n is reached, then the end is cut, so the last word may be partial.
// About one separator in nine is a full stop with CR LF. Plain remainders of mt19937 output,
// without library distributions, keep the text for a seed the same on every platform.
Bytes text(size_t n, uint32_t seed) {
    static const char* words[] = {"the", "of", "and", "to", "in", "installation", "disk", "archive",
                                  "directory", "file", "is", "a", "program", "SCRIBX", "entry", "with"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 16];
        s += rng() % 9 ? " " : ".\r\n";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes binary(size_t n, uint32_t seed) {
    // Little-endian records with small counters and a few random fields.
    std::mt19937 rng(seed);
    Bytes b;
    for (uint32_t i = 0; b.size() < n; ++i) {
        // Record 1 begins 01 00 00 00 0A 00 00 00. The braces fix the order of the two draws, left
        // to right, so a seed always gives the same records.
        uint32_t f[4] = {i, i * 3 + 7, static_cast<uint32_t>(rng() % 256), static_cast<uint32_t>(rng())};
        for (uint32_t v : f)
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    b.resize(n);
    return b;
}

// Neighbouring runs can draw the same value, one of four, so a stretch of equal bytes may be
// longer than 300.
Bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 4));
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

struct Header {
    unsigned table_size, entry_width;
    std::vector<uint32_t> entries;
};

// Entries are read least significant bit first from bit 24, right behind the 16-bit size and the
// width byte. With a width of 9, entry 0 takes bits 24 to 32 and so ends in byte 4. at() throws on
// a stream too short for its table, which fails the test instead of reading past the end.
Header header_of(const Bytes& p) {
    Header h{static_cast<unsigned>(p.at(0) | p.at(1) << 8), p.at(2), {}};
    size_t bit = 24;
    for (unsigned i = 0; i < h.table_size; ++i) {
        uint32_t v = 0;
        for (unsigned k = 0; k < h.entry_width; ++k, ++bit) v |= ((p.at(bit / 8) >> (bit % 8)) & 1u) << k;
        h.entries.push_back(v);
    }
    return h;
}

void check_round_trip(const Bytes& data, const std::string& what, bool many_plans) {
    Bytes p = packer::method11_encode(data.data(), data.size());
    Header h = header_of(p);
    ASSERT_GE(h.table_size, 2u) << what;
    ASSERT_LE(h.table_size, 629u) << what;
    // The width must be the smallest that holds the largest entry: 255 needs 8 bits, 256 needs 9,
    // and a table of zeros still takes 1.
    uint32_t top = 0;
    for (uint32_t v : h.entries) top = std::max(top, v);
    unsigned smallest = 1;
    while ((top >> smallest) != 0) ++smallest;
    EXPECT_EQ(h.entry_width, smallest) << what;

    Method11Decoded ref = method11_reference_decode(p);
    EXPECT_EQ(ref.end, Method11End::end_code) << what;
    ASSERT_EQ(ref.output, data) << what;
    // If 41 bits were used, the stream must have 6 bytes. The padding check then shifts the last
    // byte right by 41 % 8 = 1, and the 7 bits left must be zero.
    EXPECT_EQ((ref.bits_used + 7) / 8, p.size()) << what << ": bytes behind the end code";
    if (p.size() * 8 > ref.bits_used) {
        EXPECT_EQ(p.back() >> (ref.bits_used % 8 ? ref.bits_used % 8 : 8), 0) << what << ": padding not zero";
    }

    DriveResult r = drive(m11, p, plan_whole(4096));
    ASSERT_EQ(r.violation, "") << what;
    ASSERT_TRUE(r.completed) << what;
    ASSERT_EQ(r.output, data) << what;
    if (many_plans) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            DriveResult q = drive(m11, p, plan_random(seed, 1 + seed * 700, 61, 4096));
            ASSERT_EQ(q.violation, "") << what;
            ASSERT_EQ(q.output, data) << what << " seed " << seed;
        }
    }
}

TEST(Method11Encoder, RoundTripsOfEveryKind) {
    struct Kind {
        const char* name;
        Bytes (*make)(size_t, uint32_t);
    };
    const Kind kinds[] = {{"text", text}, {"binary", binary}, {"runs", runs}, {"random", random_bytes}};
    // Sizes cluster around the match length of 60, the 4096 given to plan_whole and the 8192-byte
    // window. The size is also the seed, so a failure's label is enough to rebuild its data.
    for (const Kind& k : kinds)
        for (size_t n : {0, 1, 2, 3, 4, 59, 60, 61, 62, 63, 64, 65, 4095, 4097, 8191, 8193, 70000, 300000})
            check_round_trip(k.make(n, static_cast<uint32_t>(n)), std::string(k.name) + " " + std::to_string(n),
                             n <= 70000);
}

TEST(Method11Encoder, SeveralMegabytes) {
    Bytes big = text(2'000'000, 7);
    Bytes more = binary(1'500'000, 8);
    big.insert(big.end(), more.begin(), more.end());
    check_round_trip(big, "3.5 MB of text and binary", false);
}

TEST(Method11Encoder, EverySmallSize) {
    for (size_t n = 0; n < 200; ++n) {
        // The seed stays the same, so each size is the one before plus one byte. Three letters
        // make repeats frequent even in short inputs.
        Bytes b = random_bytes(n, 99);
        for (auto& c : b) c = static_cast<uint8_t>('a' + c % 3);
        check_round_trip(b, "small " + std::to_string(n), false);
    }
}

TEST(Method11Encoder, DegenerateInputsGiveOnePairAtLeast) {
    Bytes empty;
    Bytes p = packer::method11_encode(empty.data(), 0);
    Header h = header_of(p);
    EXPECT_EQ(h.table_size, 2u);   // the end code and one other leaf
    check_round_trip(empty, "empty", true);
    check_round_trip(Bytes(1, 'z'), "one byte", true);
    check_round_trip(Bytes(100000, 0), "one symbol", true);
}

TEST(Method11Encoder, MatchesReachIntoTheInitialSpaces) {
    // 300 spaces are matches into the window's spaces from the first byte,
    // each within the distance that low_bits allows at its position.
    Bytes spaces(300, ' ');
    Bytes p = packer::method11_encode(spaces.data(), spaces.size());
    Header h = header_of(p);
    // Rounded up to whole bytes. Even at one bit each, 300 literals would take 38 bytes, so the 12
    // allowed below can only be met by matches.
    size_t header_bytes = (24 + h.table_size * h.entry_width + 7) / 8;
    EXPECT_LE(p.size(), header_bytes + 12);   // 5 matches of 60, no literals
    check_round_trip(spaces, "spaces", true);
}

TEST(Method11Encoder, CompressesText) {
    Bytes t = text(200000, 3);
    Bytes p = packer::method11_encode(t.data(), t.size());
    EXPECT_LT(p.size(), t.size() / 3);
}

}  // namespace
