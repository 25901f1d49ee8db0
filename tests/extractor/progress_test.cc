// The ten-cell bar and the output flush.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decoders/method10.h"
#include "decoders/method11.h"
#include "extractor/extract.h"
#include "tests/support/byte_layout.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"
#include "tests/support/method11_stream.h"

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
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::near_buffer(block), fill), 0);
    EXPECT_EQ(fill, 0);
    fill = 8;
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::near_buffer(block), fill), 101);
    EXPECT_EQ(fill, 8);
    dos.fail_write(3, platform::dos_write_fault);
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::near_buffer(block), fill),
              platform::dos_write_fault);
    fill = 0;
    EXPECT_EQ(extractor::flush_output(dos, h.value, platform::near_buffer(block), fill), 0);
    EXPECT_EQ(dos.count_calls("write_file"), 3) << "nothing to write makes no call";
}

// The output block is written out before a step whenever 500 bytes or fewer
// are free in it, so that no room offered is smaller than 501 bytes. The
// entry is 9,000 literals, all in one read, so every step fills the room it
// is offered, and the DOS writes show where the block was emptied: in a
// block of 4,596 bytes the first room of 4,096 leaves exactly 500 free, in
// one of 4,597 it leaves 501, which is offered as the next room.
struct FlushCase {
    const char* name;
    uint16_t output_block;
    std::vector<std::string> writes;  // write_file calls on the output, in order
};

class OutputFlush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(OutputFlush, BlockIsWrittenOutAtFiveHundredFree) {
    const FlushCase& c = GetParam();
    // A..H in 4 bits each, the end code in 2.
    std::map<unsigned, unsigned> lengths = {{256, 2}};
    for (unsigned ch = 'A'; ch <= 'H'; ++ch) lengths[ch] = 4;
    const testing_support::Method11Tree tree = testing_support::method11_tree(lengths);
    testing_support::Method11Stream stream(tree);
    for (int i = 0; i < 9000; ++i) stream.literal(static_cast<uint8_t>('A' + i % 8));
    stream.end();
    const std::vector<uint8_t> packed = stream.bytes();
    const std::string data(stream.expected().begin(), stream.expected().end());

    FakeServices dos;
    dos.put_file("C:\\ENTRY", packed);
    const platform::Result entry = dos.open_file("C:\\ENTRY", 0);
    const platform::Result output = dos.create_file("C:\\OUT.TXT", 0);
    ASSERT_EQ(entry.error, 0);
    ASSERT_EQ(output.error, 0);
    std::vector<uint8_t> state(method10::decoder_state_size()), input(packed.size()), out(c.output_block);
    extractor::ExtractSetup setup{};
    setup.entry_handle = entry.value;
    setup.state_block = {state.data(), static_cast<uint16_t>(state.size())};
    setup.input_block = {input.data(), static_cast<uint16_t>(input.size())};
    setup.output_block = {out.data(), c.output_block};
    extractor::EntryHeader header{};
    header.method = method11::method_number;
    header.packed_size = static_cast<uint32_t>(packed.size());
    header.crc = test_support::crc16_reference(data);
    header.unpacked_size = static_cast<uint32_t>(data.size());
    extractor::Report report{dos, 0};

    EXPECT_EQ(extractor::expand_data(report, setup, header, output.value), 1);
    EXPECT_EQ(dos.contents("C:\\OUT.TXT"), data);
    std::vector<std::string> writes;
    const std::string prefix = "write_file " + std::to_string(output.value) + " ";
    for (const std::string& call : dos.calls)
        if (call.rfind(prefix, 0) == 0) writes.push_back(call.substr(prefix.size()));
    EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Extractor, OutputFlush,
    ::testing::Values(FlushCase{"exactly_500_free", 4596, {"4096 -> 4096", "4096 -> 4096", "808 -> 808"}},
                      FlushCase{"501_free", 4597, {"4597 -> 4597", "4403 -> 4403"}}),
    test_support::CaseName());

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
