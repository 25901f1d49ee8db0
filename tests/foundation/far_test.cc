/*
 * Checks that 16-bit values are stored low byte first and that far_copy keeps the source values
 * when the destination starts one byte further on and overlaps them.
 */
#include "platform/far.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemArea, LittleEndianAccessAndOverlappingCopy) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const platform::SystemArea b{block};
    EXPECT_EQ(b.get16(1), 0x0302);
    b.put16(6, 0xBEEF);
    EXPECT_EQ(block[6], 0xEF);
    EXPECT_EQ(block[7], 0xBE);
    platform::far_copy(block + 1, block, 4);  // overlapping, forwards
    const uint8_t expect[8] = {1, 1, 2, 3, 4, 6, 0xEF, 0xBE};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], expect[i]) << i;
}

}  // namespace
