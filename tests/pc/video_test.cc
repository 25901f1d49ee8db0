// The PC's video side: teletype through the console, window scrolling,
// video memory bounds, the adapter choices the installer tests.
#include <gtest/gtest.h>

#include "tests/pc/test_pc.h"
#include "tests/support/case_name.h"

namespace pc_test {
namespace {

// A text printed from a given start position, and what must be on screen afterwards. Rows and
// columns count from 0.
struct TeletypeCase {
    const char* name;
    uint8_t rows;
    int start_row, start_col;
    std::string text;
    // Expected afterwards: (row, col, char) checks, the cursor, the beeps.
    std::vector<std::tuple<int, int, char>> cells;
    int cursor_row, cursor_col;
    uint32_t beeps;
    int scrolled = 0;  // lines the screen moved up
};

class Teletype : public ::testing::TestWithParam<TeletypeCase> {};

// Prints through console_out() onto a prepared screen, then checks the listed cells, the cursor,
// the beeps and the attributes of the rows.
TEST_P(Teletype, WritesCharactersKeepingCellAttributes) {
    const TeletypeCase& tc = GetParam();
    TestPc pc("", PcSettings{Adapter::vga, tc.rows, 0});
    // Each row gets its own attribute, so a moved or overwritten attribute shows.
    uint8_t* v = pc.console().machine_segment(0xB800);
    // The dots mark cells that nothing has written, which "cr_lf" checks at row 1, column 1. The
    // attributes run from 0x10 to at most 0x41 for 50 rows, so each row's value is unique and fits
    // a byte.
    for (int r = 0; r < tc.rows; ++r)
        for (int c = 0; c < 80; ++c) {
            v[r * 160 + c * 2] = '.';
            v[r * 160 + c * 2 + 1] = static_cast<uint8_t>(0x10 + r);
        }
    pc.console().set_cursor(0, static_cast<uint8_t>(tc.start_row), static_cast<uint8_t>(tc.start_col));
    pc.print(tc.text);
    for (auto [r, c, ch] : tc.cells) EXPECT_EQ(pc.ch(r, c), static_cast<uint8_t>(ch)) << r << "," << c;
    EXPECT_EQ(pc.cursor(), std::make_pair(tc.cursor_row, tc.cursor_col));
    EXPECT_EQ(pc.image()->beeps, tc.beeps);
    // Text never changes an attribute on screen, except that a scroll moves rows up.
    const int scrolled = tc.scrolled;
    // After a scroll by one line, row 23 must carry the attribute that row 24 started with, 0x10 +
    // 24 = 0x28. The rows scrolled in at the bottom are left out, as their attribute follows
    // another rule, tested separately below.
    for (int r = 0; r < tc.rows - scrolled; ++r)
        EXPECT_EQ(pc.attr(r, 5), 0x10 + r + scrolled) << "row " << r;
}

// Some cases traced: from column 78, "XYZ" fills 78 and 79 and puts Z at column 0 of the next row,
// leaving the cursor at 1. A tab at column 3 writes spaces over 3 to 7, so X lands at 8. In the
// scroll cases A is written on the last row and moves up one when the line feed needs a new row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Teletype,
    ::testing::Values(
        TeletypeCase{"cr_lf", 25, 0, 5, "AB\r\nC", {{0, 5, 'A'}, {0, 6, 'B'}, {1, 0, 'C'}, {1, 1, '.'}}, 1, 1, 0},
        TeletypeCase{"lf_keeps_column", 25, 3, 4, "X\nY", {{3, 4, 'X'}, {4, 5, 'Y'}}, 4, 6, 0},
        TeletypeCase{"wrap_at_column_80", 25, 2, 78, "XYZ", {{2, 78, 'X'}, {2, 79, 'Y'}, {3, 0, 'Z'}}, 3, 1, 0},
        TeletypeCase{"backspace_moves_back_without_erasing", 25, 0, 0, "AB\bC",
                     {{0, 0, 'A'}, {0, 1, 'C'}}, 0, 2, 0},
        TeletypeCase{"backspace_stops_at_column_1", 25, 6, 0, "\b\bQ", {{6, 0, 'Q'}}, 6, 1, 0},
        TeletypeCase{"bell_beeps_and_shows_nothing", 25, 0, 0, "A\aB", {{0, 0, 'A'}, {0, 1, 'B'}}, 0, 2, 1},
        TeletypeCase{"tab_to_next_multiple_of_8", 25, 0, 3, "\tX", {{0, 3, ' '}, {0, 7, ' '}, {0, 8, 'X'}}, 0, 9, 0},
        TeletypeCase{"scroll_at_last_row", 25, 24, 0, "A\r\nB",
                     {{23, 0, 'A'}, {24, 0, 'B'}, {24, 1, ' '}}, 24, 1, 0, 1},
        TeletypeCase{"scroll_at_row_43", 43, 42, 0, "A\r\nB", {{41, 0, 'A'}, {42, 0, 'B'}}, 42, 1, 0, 1},
        TeletypeCase{"scroll_at_row_50", 50, 49, 0, "A\r\nB", {{48, 0, 'A'}, {49, 0, 'B'}}, 49, 1, 0, 1},
        TeletypeCase{"wrap_at_last_row_scrolls", 25, 24, 79, "XY", {{23, 79, 'X'}, {24, 0, 'Y'}}, 24, 1, 0, 1}),
    test_support::CaseName());

// The line feed on row 24 scrolls the screen. The new row must be blank in 0x1E, the colour in use
// there, and not in the usual 0x07.
TEST(Teletype, NewBottomLineTakesTheAttributeUnderTheCursor) {
    TestPc pc;
    pc.fill('x', 0x1E);
    pc.console().set_cursor(0, 24, 0);
    pc.print("\r\n");
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(pc.ch(24, c), ' ');
        EXPECT_EQ(pc.attr(24, c), 0x1E);
    }
}

class ClearScreen : public ::testing::TestWithParam<uint8_t> {};

TEST_P(ClearScreen, ScrollWithZeroLinesClearsEveryRow) {
    const uint8_t rows = GetParam();
    TestPc pc("", PcSettings{Adapter::vga, rows, 0});
    uint8_t* v = pc.console().machine_segment(0xB800);
    // Fills 128 rows, 20,480 bytes, so that there is marked memory behind even the 50-row screen,
    // which takes 8,000 bytes. The last check of the test needs it.
    for (int i = 0; i < 128 * 80; ++i) {
        v[i * 2] = 'x';
        v[i * 2 + 1] = 0x4F;
    }
    // As the installer clears: rows from the BIOS row count when the EGA call answers.
    ASSERT_NE(pc.console().ega_information(0x10), 0x10);
    // The BIOS byte at 0040:0084 holds the number of rows minus one, so a 25-row screen stores 24.
    const uint8_t bios_rows = static_cast<uint8_t>(pc.console().machine_segment(0x40)[0x84] + 1);
    EXPECT_EQ(bios_rows, rows);
    // A count of 0 clears the whole window instead of moving it. The window's corners are
    // inclusive and count from 0, hence bios_rows - 1 and 79.
    pc.console().scroll_up(0, 0x07, 0, 0, static_cast<uint8_t>(bios_rows - 1), 79);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(pc.ch(r, c), ' ') << r << "," << c;
            ASSERT_EQ(pc.attr(r, c), 0x07) << r << "," << c;
        }
    // Memory past the visible rows is not the screen and stays as it was.
    EXPECT_EQ(v[rows * 160], 'x');
}

// std::to_string() turns the uint8_t into digits, where streaming it would give a character. The
// result, such as "25_rows", has only characters that a test name may contain.
INSTANTIATE_TEST_SUITE_P(Rows, ClearScreen, ::testing::Values(25, 43, 50),
                         [](const auto& info) { return std::to_string(info.param) + "_rows"; });

TEST(Scroll, WindowScrollsByLinesAndFillsWithAttribute) {
    TestPc pc;
    uint8_t* v = pc.console().machine_segment(0xB800);
    // Each row gets its own letter, so a character found after the scroll tells which row it came
    // from.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) v[r * 160 + c * 2] = static_cast<uint8_t>('A' + r);
    // Moves rows 5 to 9, columns 10 to 20, up by two. Row 5 then shows what was in row 7, row 7
    // what was in row 9, and rows 8 and 9 become blanks with attribute 0x30. The cells just
    // outside the window must keep their letters.
    pc.console().scroll_up(2, 0x30, 5, 10, 9, 20);
    EXPECT_EQ(pc.ch(5, 10), 'A' + 7);
    EXPECT_EQ(pc.ch(7, 20), 'A' + 9);
    EXPECT_EQ(pc.ch(8, 10), ' ');
    EXPECT_EQ(pc.attr(9, 20), 0x30);
    EXPECT_EQ(pc.ch(5, 9), 'A' + 5);   // left of the window
    EXPECT_EQ(pc.ch(5, 21), 'A' + 5);  // right of the window
    EXPECT_EQ(pc.ch(10, 10), 'A' + 10);
}

// crt_low is the low byte of the CRT controller port that the BIOS keeps at 0040:0063: 0xD4 for
// colour (3D4h), 0xB4 for monochrome (3B4h). answers tells whether the adapter responds to the EGA
// information call.
struct AdapterCase {
    const char* name;
    Adapter adapter;
    uint16_t segment;
    uint8_t crt_low;
    bool answers;
};

class Adapters : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(Adapters, SegmentPortAndEgaAnswer) {
    const AdapterCase& tc = GetParam();
    TestPc pc("", PcSettings{tc.adapter, 25, 0});
    EXPECT_EQ(pc.console().machine_segment(0x40)[0x63], tc.crt_low);
    EXPECT_EQ(pc.machine().video_segment(), tc.segment);
    // A BIOS without the call leaves the register as it was, so getting 0x10 back means no answer.
    EXPECT_EQ(pc.console().ega_information(0x10) != 0x10, tc.answers);
    EXPECT_EQ(pc.console().ega_information(0x20), 0x20);  // other subfunctions: unchanged
    // Console output lands in the segment the installer would pick.
    pc.print("Hi");
    const uint8_t* seg = pc.console().machine_segment(tc.segment);
    // Characters sit at even offsets with their attributes between them, so the second one is at
    // 2.
    EXPECT_EQ(seg[0], 'H');
    EXPECT_EQ(seg[2], 'i');
    EXPECT_EQ(pc.console().video_mode().columns, 80);
    // Mode 7 is monochrome text and mode 3 is 80-column colour text.
    EXPECT_EQ(pc.console().video_mode().mode, tc.segment == 0xB000 ? 7 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Adapters,
    ::testing::Values(AdapterCase{"vga", Adapter::vga, 0xB800, 0xD4, true},
                      AdapterCase{"vga_mono", Adapter::vga_mono, 0xB000, 0xB4, true},
                      AdapterCase{"cga", Adapter::cga, 0xB800, 0xD4, false},
                      AdapterCase{"mda", Adapter::mda, 0xB000, 0xB4, false}),
    test_support::CaseName());

TEST(VideoMemory, InstallerFillOf10240CellsStaysInsideVideoMemory) {
    for (uint16_t seg : {uint16_t{0xB800}, uint16_t{0xB000}}) {
        TestPc pc("", PcSettings{seg == 0xB000 ? Adapter::mda : Adapter::vga, 25, 0});
        PcImage* image = pc.image();
        // The DOS state and the BIOS data area are in the same image as the video memory. Their
        // copies show whether the fill has spilled into either of them.
        const DosState dos_before = image->dos;
        uint8_t bda_before[256];
        std::memcpy(bda_before, image->bda, sizeof bda_before);
        uint8_t* cells = pc.console().machine_segment(seg);
        for (int i = 0; i < 10240; ++i) {
            uint8_t* cell = cells + i * 2;
            // The bounds are checked before the cell is written, and ASSERT leaves the test at
            // once, so a wrong pointer is reported without writing through it.
            ASSERT_GE(cell, image->video);
            ASSERT_LT(cell + 1, image->video + video_bytes);
            cell[0] = (i % 80) == 0 ? 0xFF : ' ';
            cell[1] = 0x17;
        }
        EXPECT_EQ(std::memcmp(bda_before, image->bda, sizeof bda_before), 0);
        EXPECT_EQ(std::memcmp(&dos_before, &image->dos, sizeof dos_before), 0);
        // The visible screen is the first 2,000 cells.
        EXPECT_EQ(pc.ch(0, 0), 0xFF);
        // Row 24, column 79 is cell 24 * 80 + 79 = 1999, the last one on the screen.
        EXPECT_EQ(pc.attr(24, 79), 0x17);
    }
}

TEST(VideoMemory, EverySegmentOffsetStaysInside) {
    TestPc pc;
    PcImage* image = pc.image();
    // The step visits 0xB000, 0xB7FF and 0xBFFE. From the last one, offset 0xFFFF would be address
    // 0xCFFDF on a real PC, beyond the video area, yet the pointer must still lie within
    // image->video.
    for (uint32_t seg = 0xB000; seg <= 0xBFFF; seg += 0x7FF) {
        uint8_t* p = pc.console().machine_segment(static_cast<uint16_t>(seg));
        ASSERT_GE(p, image->video);
        ASSERT_LE(p + 0xFFFF, image->video + video_bytes - 1) << std::hex << seg;
    }
    // 0xC000 is the first segment after the video range and 0x0041 the one after the BIOS data
    // segment. Both give null, so a caller must test the pointer before using it for other
    // segments.
    EXPECT_EQ(pc.console().machine_segment(0xC000), nullptr);
    EXPECT_EQ(pc.console().machine_segment(0x0041), nullptr);
}

TEST(VideoMemory, TeletypeBelowTheScreenStaysInside) {
    // A cursor placed far below the last row (a program may do it) writes
    // into off-screen memory of the page, never outside video memory.
    TestPc pc;
    pc.console().set_cursor(0, 255, 79);
    // The text takes both ways down, the wrap after column 79 and a line feed. Afterwards the
    // cursor must be back on row 24, the last visible one.
    pc.print("AB\r\nC");
    EXPECT_EQ(pc.cursor().first, 24);
}

// Bit 0 of the port must change between reads, or a program polling it would hang. Both loops
// share one counter, so a bit that is stuck fails the test after ten reads instead of blocking it.
TEST(StatusPort, RetraceBitsToggleSoWaitLoopsEnd) {
    TestPc pc;
    for (uint16_t port : {uint16_t{0x3DA}, uint16_t{0x3BA}}) {
        // The installer's wait: first until retrace ends, then until it begins.
        int reads = 0;
        while ((pc.console().in_port(port) & 1) != 0) ASSERT_LT(++reads, 10);
        while ((pc.console().in_port(port) & 1) == 0) ASSERT_LT(++reads, 10);
        // Bit 3, the vertical retrace, has to appear at least once within 16 reads.
        bool vertical = false;
        for (int i = 0; i < 16; ++i) vertical |= (pc.console().in_port(port) & 8) != 0;
        EXPECT_TRUE(vertical);
    }
}

// Page 0 is the active page, so a cursor set there is also where the next printed character goes.
TEST(Cursor, PlacementAndVideoModePage) {
    TestPc pc;
    EXPECT_EQ(pc.console().video_mode().page, 0);
    pc.console().set_cursor(0, 10, 33);
    EXPECT_EQ(pc.cursor(), std::make_pair(10, 33));
    pc.print("Z");
    EXPECT_EQ(pc.ch(10, 33), 'Z');
}

}  // namespace
}  // namespace pc_test
