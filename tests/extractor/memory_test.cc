// The three memory blocks: the state block straight from DOS, then the
// input and output blocks by allocate_block with shares 2 and 1.
#include <gtest/gtest.h>

#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

constexpr uint16_t state_paragraphs = 2514;

struct MemoryCase {
    const char* name;
    uint16_t free_after_state;  // largest free block when the input block is taken
    uint16_t input;             // paragraphs; 0 = refused
    uint16_t output;
};

class Memory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(Memory, BlocksFollowTheLargestFreeBlock) {
    const MemoryCase& c = GetParam();
    FakeServices dos;
    dos.set_largest_free(static_cast<uint16_t>(state_paragraphs + c.free_after_state));
    std::string data(5000, 'm');
    const int code = run_sfx(dos, ArchiveBuilder().stored("M.BIN", data).end_marker().bytes());
    EXPECT_EQ(dos.count_calls("resize_memory 0100 1024"), 1);
    EXPECT_EQ(dos.count_calls("allocate_memory 2514 -> "), 1);
    if (c.input == 0) {
        EXPECT_EQ(dos.transcript, "Insufficient Memory\r\n");
        EXPECT_EQ(code, 2);
        EXPECT_EQ(dos.find("C:\\M.BIN"), nullptr);
        EXPECT_EQ(dos.count_calls("open_file"), 0);
        return;
    }
    EXPECT_EQ(code, 0);
    const int same = c.input == c.output ? 2 : 1;
    EXPECT_EQ(dos.count_calls("allocate_memory " + std::to_string(c.input) + " -> "), same);
    EXPECT_EQ(dos.count_calls("allocate_memory " + std::to_string(c.output) + " -> "), same);
    // Stored data is read one input block at a time.
    const uint32_t block = c.input * 16u;
    EXPECT_EQ(dos.count_calls("read_file 6 " + std::to_string(std::min<uint32_t>(block, 5000)) + " -> "),
              std::max<uint32_t>(1, 5000 / block));
    EXPECT_EQ(dos.contents("C:\\M.BIN"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, Memory,
    ::testing::Values(MemoryCase{"Thousand", 1000, 96, 512},    // 500 - 375 = 125 -> 96
                      MemoryCase{"JustEnough", 878, 64, 416},  // 439 - 375 = 64
                      MemoryCase{"JustTooLittle", 877, 0, 0},  // 438 - 375 = 63
                      MemoryCase{"Little", 500, 0, 0},
                      MemoryCase{"TenThousand", 10000, 4064, 4064},  // not 4,608
                      MemoryCase{"Ample", 0x9B00 - state_paragraphs, 4064, 4064}),
    test_support::CaseName());

TEST(Memory, StateBlockRefused) {
    FakeServices dos;
    dos.set_largest_free(state_paragraphs - 1);
    EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A", "a").end_marker().bytes()), 2);
    EXPECT_EQ(dos.transcript, "Insufficient Memory\r\n");
    EXPECT_EQ(dos.count_calls("allocate_memory"), 1);
}

// DOS gave the state block, but where the program cannot reach it as its
// state block (on DOS: outside the program's own segment).
class UnreachableStateBlock : public FakeServices {
public:
    platform::StateBlock state_block(uint16_t, uint16_t) override { return nullptr; }
};

TEST(Memory, StateBlockOutOfReach) {
    UnreachableStateBlock dos;
    EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A", "a").end_marker().bytes()), 2);
    EXPECT_EQ(dos.transcript, "Insufficient Memory\r\n");
    EXPECT_EQ(dos.count_calls("allocate_memory"), 1) << "no input or output block is asked for";
    EXPECT_EQ(dos.find("C:\\A"), nullptr);
}

}  // namespace
