#include "platform/far.h"

#include <gtest/gtest.h>

namespace {

TEST(FarBytes, LittleEndianAccessAndOverlappingCopy) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    platform::FarBytes b{block};
    EXPECT_EQ(platform::far_get16(b, 1), 0x0302);
    platform::far_put16(b, 6, 0xBEEF);
    EXPECT_EQ(block[6], 0xEF);
    EXPECT_EQ(block[7], 0xBE);
    platform::far_copy(b + 1, b, 4);  // overlapping, forwards
    const uint8_t expect[8] = {1, 1, 2, 3, 4, 6, 0xEF, 0xBE};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], expect[i]) << i;
}

}  // namespace
