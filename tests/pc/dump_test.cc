// The TALLYSET_SCREEN dump, byte for byte.
#include <gtest/gtest.h>

#include "platform/host/pc/screen_dump.h"
#include "tests/pc/test_pc.h"

namespace pc_test {
namespace {

// Each test sets up a PC's screen, cursor, keys or DOS state and compares what screen_dump
// returns, whole or by its first characters. The dump gives the text rows, then each cell as
// character and attribute in hex, then the state lines. This helper builds the hex row of an
// untouched screen: 80 cells of a space (20) in attribute 07.
std::string blank_hex_row() {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "2007";
    return s;
}

TEST(ScreenDump, TextAttributesCursorKeysDriveDirectoryBeeps) {
    TestPc pc;
    // Each cell is a character byte and then its attribute, so a row takes 160 bytes and column c
    // of row 2 starts at 160 + 2c.
    uint8_t* v = pc.console().machine_segment(0xB800);
    // Row 1: "Hi" in 1Eh, then a NUL and an FFh (both shown as spaces), then
    // a box corner far right.
    v[0] = 'H';
    v[1] = 0x1E;
    v[2] = 'i';
    v[3] = 0x1E;
    v[4] = 0x00;
    v[6] = 0xFF;
    v[79 * 2] = 0xDA;
    // Row 2: code page 437 glyphs and trailing blanks in another attribute.
    v[160] = 0x01;
    v[162] = 0xB0;
    v[164] = 0x7F;
    v[161] = v[163] = v[165] = 0x70;
    // Only the attributes change. The text part still drops these blanks, while the hex part shows
    // them as 2070.
    for (int c = 3; c < 80; ++c) v[160 + c * 2 + 1] = 0x70;
    // Row and column count from 0 here and from 1 in the dump, hence "cursor 11 25".
    pc.console().set_cursor(0, 10, 24);
    pc.stuff({0x2E43, 0x1C0D});
    // Character 7 is the bell: it adds a beep and leaves the screen as it was.
    pc.console().teletype(7, 0);
    DosState& dos = *pc.console().dos_state();
    dos.current_drive = 3;
    std::strcpy(dos.current_directory[3], "\\SCRIBX\\SUB");

    std::string expected = "Hi" + std::string(77, ' ') + "\xe2\x94\x8c\n";
    expected += "\xe2\x98\xba\xe2\x96\x91\xe2\x8c\x82\n";
    for (int r = 2; r < 25; ++r) expected += "\n";
    expected += "attributes\n";
    std::string row1 = "481E691E0007FF07";
    for (int c = 4; c < 79; ++c) row1 += "2007";
    row1 += "DA07";
    expected += row1 + "\n";
    std::string row2 = "0170B0707F70";
    for (int c = 3; c < 80; ++c) row2 += "2070";
    expected += row2 + "\n";
    for (int r = 2; r < 25; ++r) expected += blank_hex_row() + "\n";
    expected += "cursor 11 25\n";
    expected += "keys 2E43 1C0D\n";
    expected += "drive D:\n";
    expected += "directory \\SCRIBX\\SUB\n";
    expected += "beeps 1\n";
    EXPECT_EQ(screen_dump(pc.machine(), dos), expected);
}

TEST(ScreenDump, FiftyRowsAndEmptyKeyboard) {
    TestPc pc("", PcSettings{Adapter::vga, 50, 0});
    pc.console().set_cursor(0, 49, 79);
    const std::string dump = screen_dump(pc.machine(), *pc.console().dos_state());
    std::string expected(50, '\n');
    expected += "attributes\n";
    for (int r = 0; r < 50; ++r) expected += blank_hex_row() + "\n";
    expected += "cursor 50 80\nkeys\ndrive C:\ndirectory \\\nbeeps 0\n";
    EXPECT_EQ(dump, expected);
}

TEST(ScreenDump, MonochromeDumpsSegmentB000) {
    TestPc pc("", PcSettings{Adapter::mda, 25, 0});
    pc.print("mono");
    EXPECT_EQ(screen_dump(pc.machine(), *pc.console().dos_state()).substr(0, 5), "mono\n");
}

}  // namespace
}  // namespace pc_test
