// CRC-16: the table against the bit-by-bit definition, the catalogued check
// value, and the host's sliced form against the table form.
#include "extractor/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/host/crc16_sliced.h"
#include "tests/support/archive_builder.h"

namespace {

// The length is narrowed to 16 bits, so a string of 65536 bytes or more would be cut without
// notice; the tests below keep their spans to 65535 at most. Pass an earlier result as crc to
// continue it.
uint16_t table_crc(const std::string& s, uint16_t crc = 0) {
    return extractor::crc16_update(
        crc, reinterpret_cast<const uint8_t*>(s.data()),
        static_cast<uint16_t>(s.size()));
}

// The bit-by-bit reference is checked too, since later tests use it to judge the table.
TEST(Crc16, CheckValueOfTheNineDigits) {
    EXPECT_EQ(table_crc("123456789"), 0xBB3D);
    EXPECT_EQ(test_support::crc16_reference("123456789"), 0xBB3D);
}

TEST(Crc16, TableMatchesTheBitByBitDefinition) {
    // Entry b of the table equals the CRC of the single byte b started from zero, so 256 one-byte
    // messages cover the table.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(extractor::crc16_table.entry[b],
                  test_support::crc16_reference(std::string(1, static_cast<char>(b))))
            << b;
}

TEST(Crc16, UpdateContinuesARunningValue) {
    std::mt19937 rng(12345);
    std::string data(5000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint16_t whole = test_support::crc16_reference(data);
    EXPECT_EQ(table_crc(data), whole);
    // The cuts at 0 and at the full size leave one part empty, so an update over no bytes must
    // hand the running value back unchanged.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, data.size()})
        EXPECT_EQ(table_crc(data.substr(cut), table_crc(data.substr(0, cut))), whole) << cut;
}

TEST(Crc16, SlicedFormGivesTheTableFormsResult) {
    // Every length up to 40 at every alignment, then long random spans,
    // each from a random running value.
    std::mt19937 rng(777);
    std::string data(70000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    // Eight successive starts reach each alignment within eight bytes, wherever the buffer begins.
    // The table form works on a copy made by substr, so only the sliced form sees the shifted
    // pointer.
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; n <= 40; ++n) {
            const uint16_t seed = static_cast<uint16_t>(rng());
            EXPECT_EQ(platform::host::crc16_sliced(seed, base + start, n),
                      table_crc(data.substr(start, n), seed))
                << start << " " << n;
        }
    for (int i = 0; i < 20; ++i) {
        const size_t start = rng() % 1000;
        // The furthest end is 999 + 65023 = 66022, inside the 70000 bytes, and the length still
        // fits the 16 bits of table_crc.
        const size_t n = rng() % 65024;
        const uint16_t seed = static_cast<uint16_t>(rng());
        EXPECT_EQ(platform::host::crc16_sliced(seed, base + start, n), table_crc(data.substr(start, n), seed));
    }
}

TEST(Crc16, LaneFormGivesTheTableFormsResult) {
    // Lengths around the 16 KiB runs of four lanes, then random ones.
    std::mt19937 rng(4242);
    std::string data(70000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    // 16384 is tried with a neighbour on each side; 49159 is three runs and 7 bytes over, and
    // 65535 is three runs and 16383 bytes, the longest span table_crc can take.
    for (size_t n : {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768},
                     size_t{49159}, size_t{65024}, size_t{65535}}) {
        const uint16_t seed = static_cast<uint16_t>(rng());
        EXPECT_EQ(platform::host::crc16_lanes(seed, base, n), table_crc(data.substr(0, n), seed)) << n;
    }
    for (int i = 0; i < 20; ++i) {
        const size_t start = rng() % 1000;
        const size_t n = rng() % 65024;
        const uint16_t seed = static_cast<uint16_t>(rng());
        EXPECT_EQ(platform::host::crc16_lanes(seed, base + start, n), table_crc(data.substr(start, n), seed));
    }
}

}  // namespace

namespace {

TEST(Crc16, FoldedAndHostFormsGiveTheTableFormsResult) {
    std::mt19937 rng(99);
    std::string data(70000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    // Every length up to 300 (across the 64-byte and 16-byte steps) at a few
    // alignments, then whole blocks and random spans.
    for (size_t start : {size_t{0}, size_t{1}, size_t{15}})
        for (size_t n = 0; n <= 300; ++n) {
            // A random running value, rather than zero, also checks that each form mixes the
            // earlier CRC into its first bytes.
            const uint16_t seed = static_cast<uint16_t>(rng());
            const uint16_t want = table_crc(data.substr(start, n), seed);
            EXPECT_EQ(platform::host::crc16_host(seed, base + start, n), want) << start << " " << n;
#if defined(__x86_64__)
            // The folded form is built for x86-64 only and is called only if the processor reports
            // that it can run it. crc16_host is checked on each platform.
            if (platform::host::crc16_can_fold()) {
                EXPECT_EQ(platform::host::crc16_folded(seed, base + start, n), want) << start << " " << n;
            }
#endif
        }
    for (int i = 0; i < 30; ++i) {
        const size_t start = rng() % 1000;
        // The first round fixes the length at 65024; the others go up to 65535, which ends at
        // 66534 at the latest and so stays inside the buffer.
        const size_t n = i == 0 ? 65024 : rng() % 65536;
        const uint16_t seed = static_cast<uint16_t>(rng());
        EXPECT_EQ(platform::host::crc16_host(seed, base + start, n), table_crc(data.substr(start, n), seed)) << n;
    }
    // All ones and all zeros, where a lost carry-less product would show.
    for (char fill : {'\0', '\xFF'}) {
        // 4099 is 64 * 64 + 3, so three bytes remain after the 64-byte steps. The nonzero start
        // value matters for the zero fill: from zero, a CRC over zeros stays zero and would hide a
        // lost term.
        const std::string same(4099, fill);
        EXPECT_EQ(platform::host::crc16_host(0x1234, reinterpret_cast<const uint8_t*>(same.data()), same.size()),
                  table_crc(same, 0x1234));
    }
}

}  // namespace
