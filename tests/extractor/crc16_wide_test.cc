// The host extractor's CRC-16 on 256-bit registers against the table form:
// lengths around its 128-byte steps and its 256-byte threshold, whole
// input blocks, and runs of zeros and ones.
#include "platform/host/crc16_wide.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "extractor/crc16.h"

namespace {

// Holds the wide CRC-16 routines to the table form by running both over the same random bytes with
// the same seeds. table_crc narrows the length to 16 bits, so callers must stay below 65536 bytes,
// or the reference would cover fewer bytes than the routine under test.
uint16_t table_crc(const uint8_t* p, size_t n, uint16_t crc) {
    return extractor::crc16_update(crc, p, static_cast<uint16_t>(n));
}

TEST(Crc16Wide, GivesTheTableFormsResult) {
    std::mt19937 rng(2024);
    // Large enough for the furthest read in the random rounds: start 999 plus length 65535 ends at
    // 66534.
    std::string data(70000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t start : {size_t{0}, size_t{1}, size_t{31}})
        for (size_t n = 0; n <= 700; ++n) {
            const uint16_t seed = static_cast<uint16_t>(rng());
            const uint16_t want = table_crc(base + start, n, seed);
            EXPECT_EQ(platform::host::crc16_wide_host(seed, base + start, n), want) << start << " " << n;
#if defined(__x86_64__)
            if (platform::host::crc16_can_fold_wide()) {
                EXPECT_EQ(platform::host::crc16_wide(seed, base + start, n), want) << start << " " << n;
            }
#endif
        }
    for (int i = 0; i < 30; ++i) {
        const size_t start = rng() % 1000;
        // Round 0 pins the length to 65024; the other 29 draw from 0 to 65535, the most the
        // reference can take.
        const size_t n = i == 0 ? 65024 : rng() % 65536;
        const uint16_t seed = static_cast<uint16_t>(rng());
        EXPECT_EQ(platform::host::crc16_wide_host(seed, base + start, n), table_crc(base + start, n, seed)) << n;
    }
    for (char fill : {'\0', '\xFF'}) {
        const std::string same(65024, fill);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(same.data());
        EXPECT_EQ(platform::host::crc16_wide_host(0x1234, p, same.size()), table_crc(p, same.size(), 0x1234));
    }
}

}  // namespace
