// The ten-cell bar and the output flush.
#include <gtest/gtest.h>

#include "extractor/extract.h"
#include "tests/support/fake_services.h"

namespace {

using test_support::FakeServices;

struct ProgressCase {
    uint32_t done;
    uint32_t total;
    uint16_t cells;
};

TEST(ShowProgress, CellsForDoneAgainstTotal) {
    const ProgressCase cases[] = {
        {0, 100, 0},
        {99, 100, 9},
        {100, 100, 10},
        {50000, 100000, 5},  // both halved once: 25,000 of 50,000
        {90000, 70000, 10},  // a damaged entry: never more than ten
        {0, 0, 10},          // an empty entry: the bar jumps to ten
        {1, 0, 10},
        {65535, 65536, 9},   // halved to 32,767 of 32,768
        {4294967295u, 4294967295u, 10},
        {1000, 4294967295u, 0},
    };
    for (const ProgressCase& c : cases) {
        FakeServices dos;
        uint16_t shown = 0;
        extractor::show_progress(dos, c.done, c.total, 10, shown);
        EXPECT_EQ(shown, c.cells) << c.done << "/" << c.total;
        EXPECT_EQ(dos.transcript, std::string(c.cells, '\xDB')) << c.done << "/" << c.total;
    }
}

TEST(ShowProgress, DrawsOnlyTheNewCells) {
    FakeServices dos;
    uint16_t shown = 0;
    std::string after;
    for (uint32_t done : {10000u, 30000u, 30001u, 70000u, 100000u, 100000u}) {
        extractor::show_progress(dos, done, 100000, 10, shown);
        after += std::to_string(shown) + ":" + std::to_string(dos.transcript.size()) + " ";
    }
    EXPECT_EQ(after, "1:1 3:3 3:3 7:7 10:10 10:10 ");
}

TEST(FlushOutput, ShortWriteIsCodeOneHundredOne) {
    FakeServices dos;
    dos.set_free_bytes('C', 10);
    uint8_t block[64] = {};
    const auto h = dos.create_file("C:\\OUT", 0);
    ASSERT_EQ(h.error, 0);
    uint16_t fill = 8;
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::FarBytes{block}, fill), 0);
    EXPECT_EQ(fill, 0);
    fill = 8;
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::FarBytes{block}, fill), 101);
    EXPECT_EQ(fill, 8);
    dos.fail_write(3, platform::dos_write_fault);
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::FarBytes{block}, fill),
              platform::dos_write_fault);
    fill = 0;
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::FarBytes{block}, fill), 0);
    EXPECT_EQ(dos.count_calls("write_file"), 3) << "nothing to write makes no call";
}

TEST(CreateOutput, MakesEveryDirectoryOnThePathOnPathNotFound) {
    FakeServices dos;
    dos.add_drive('D');
    extractor::Report report{dos, 0};
    const extractor::OutputFile f = extractor::create_output(report, "D:\\OUT\\DOCS\\A.TXT");
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(dos.count_calls("make_directory D: "), 1);
    EXPECT_EQ(dos.count_calls("make_directory D:\\OUT"), 2);  // D:\OUT and D:\OUT\DOCS
    EXPECT_NE(dos.find("D:\\OUT\\DOCS\\A.TXT"), nullptr);
    EXPECT_EQ(dos.transcript, "");
}

}  // namespace
