// The terminal renderer, read back through a terminal emulator: random
// screens (every byte value, control codes included, every attribute) are
// drawn, changed and drawn again, the output is fed to pyte (python3-pyte),
// and every cell's character and colours must come back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/cp437.h"
#include "platform/host/pc/renderer.h"
#include "tests/support/case_name.h"

namespace {

using platform::host::cp437_glyph;
using platform::host::pc::Renderer;
using platform::host::pc::ScreenSnapshot;

// Prints one line per cell as row, column, code point, foreground, background, bold, underscore
// and reverse, then a last line starting with "cursor". emulate() reads the fields in exactly this
// order, split at white space, so a change here needs the same change there. ord() accepts a
// single character only; a cell holding anything else ends the script with an error status.
constexpr const char* read_back_script = R"(
import sys
import pyte
rows, cols = int(sys.argv[1]), int(sys.argv[2])
screen = pyte.Screen(cols, rows)
stream = pyte.ByteStream(screen)
stream.feed(open(sys.argv[3], 'rb').read())
for y in range(rows):
    line = screen.buffer[y]
    for x in range(cols):
        c = line[x]
        print(y, x, ord(c.data), c.fg, c.bg, int(c.bold), int(c.underscore), int(c.reverse))
print('cursor', screen.cursor.y, screen.cursor.x, int(screen.cursor.hidden))
)";

// One cell as pyte reports it. The member order matters twice: expected_cell() fills the struct by
// position, and the defaulted comparison covers all six members, so a new member takes part in the
// check at once.
struct Cell {
    int codepoint;
    std::string fg, bg;
    int bold, underscore, reverse;
    bool operator==(const Cell&) const = default;
};

// Switches back to decimal after the code point, because the row and column numbers of later
// output go to the same stream.
std::ostream& operator<<(std::ostream& o, const Cell& c) {
    return o << "U+" << std::hex << c.codepoint << std::dec << " " << c.fg << "/" << c.bg << " bold "
             << c.bold << " underscore " << c.underscore << " reverse " << c.reverse;
}

// The cursor members stay at -1 until the script's "cursor" line has been read, so a failed
// read-back cannot pass for a cursor at row 0, column 0.
struct Terminal {
    std::vector<std::vector<Cell>> cells;
    int cursor_row = -1, cursor_column = -1, cursor_hidden = -1;
};

// The process number keeps test processes running at the same time from sharing files. Within one
// process the names repeat, which works because emulate() finishes with its files before it
// returns.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + std::to_string(::getpid());
}

// Feeds the bytes to pyte and reads its screen back.
Terminal emulate(const std::string& bytes, int rows, int columns) {
    const std::string script = temp_path("read_back.py"), input = temp_path("render.bin");
    // Both streams are temporaries, destroyed at the end of their statements. That flushes and
    // closes the files before python3 opens them.
    std::ofstream(script) << read_back_script;
    std::ofstream(input, std::ios::binary) << bytes;
    // The arguments follow the order of sys.argv in the script: rows, columns, input file.
    // Standard error joins the output, so a Python traceback ends up in the failure message below.
    const std::string command = "/usr/bin/python3 " + script + " " + std::to_string(rows) + " " +
                                std::to_string(columns) + " " + input + " 2>&1";
    Terminal t;
    // The grid gets its full size before anything can fail, so a caller may index it even after an
    // early return; it then finds empty cells that do not match.
    t.cells.assign(rows, std::vector<Cell>(columns));
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run python3";
        return t;
    }
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output is read to its end before this wait, since a child with a full pipe would block
    // and never exit. The files may go only after it, when the script no longer needs them.
    const int status = ::pclose(p);
    std::remove(script.c_str());
    std::remove(input.c_str());
    if (status != 0) {
        ADD_FAILURE() << "pyte read-back failed (python3-pyte is installed by scripts/setup):\n" << out;
        return t;
    }
    std::istringstream in(out);
    std::string first;
    while (in >> first) {
        // The first word of a line is a row number or "cursor". The test has to come before
        // std::stoi, which throws on a word that is no number.
        if (first == "cursor") {
            in >> t.cursor_row >> t.cursor_column >> t.cursor_hidden;
            break;
        }
        int y = std::stoi(first), x;
        Cell c;
        in >> x >> c.codepoint >> c.fg >> c.bg >> c.bold >> c.underscore >> c.reverse;
        t.cells[y][x] = c;
    }
    return t;
}

// What a terminal must show for a PC cell.
Cell expected_cell(uint8_t ch, uint8_t a, bool mono, bool bright_background) {
    // The names stand in the terminal's colour order, where 1 is red and 4 is blue. The PC has
    // these two the other way round, so terminal_colour swaps bits 0 and 2. Attribute 0x1E:
    // foreground 6 becomes 3, "brown", and background 1 becomes 4, "blue".
    static const char* const names[8] = {"black", "red", "green", "brown", "blue", "magenta", "cyan", "white"};
    static const int terminal_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    Cell c{static_cast<int>(cp437_glyph(ch)), "default", "default", 0, 0, 0};
    if (mono) {
        const int fg = a & 7, bg = (a >> 4) & 7;
        // Covers 0x00, 0x08, 0x80 and 0x88: neither intensity nor blink makes such a cell visible,
        // so the result is a plain space whatever the byte.
        if (fg == 0 && bg == 0) {
            c.codepoint = ' ';
            return c;
        }
        c.bold = (a & 8) ? 1 : 0;
        // Only the exact pairs count: 0x70 is reverse and 0x01 is underlined, while 0x17 has
        // foreground 7 on background 1 and comes out as plain text. The intensity and blink bits
        // do not affect the choice.
        c.reverse = bg == 7 && fg == 0;
        c.underscore = fg == 1 && bg == 0;
        return c;
    }
    (void)bright_background;  // pyte names a bright background like a dark one
    c.fg = names[terminal_colour[a & 7]];
    // The colour sequences tested below carry intensity as foreground codes 90 to 97, not as SGR
    // 1, so this relies on pyte reporting such a colour as bold.
    c.bold = (a & 8) ? 1 : 0;
    c.bg = names[terminal_colour[(a >> 4) & 7]];
    return c;
}

struct RenderCase {
    const char* name;
    bool mono, bright_background;
    int pc_rows, terminal_rows, terminal_columns;
    int cursor_row = -1;  // in the second frame; -1: the last row both show
};

class RoundTrip : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RoundTrip, EveryCellComesBack) {
    const RenderCase& tc = GetParam();
    // Each run draws different screens. The seed appears in every failure message; to repeat a
    // failing run, put that number here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ScreenSnapshot snap;
    snap.rows = tc.pc_rows;
    snap.monochrome = tc.mono;
    snap.bright_background = tc.bright_background;
    // A row is 160 bytes, 80 pairs of character and attribute.
    snap.cells.resize(static_cast<size_t>(tc.pc_rows) * 160);
    for (auto& b : snap.cells) b = static_cast<uint8_t>(rng());
    snap.cursor_row = 3;
    snap.cursor_column = 7;

    Renderer r;
    std::string bytes = Renderer::enter_sequence();
    bytes += r.update(snap, tc.terminal_rows, tc.terminal_columns);
    // Change some cells and move the cursor: the second frame carries only those.
    for (int i = 0; i < 200; ++i) {
        // Halving and doubling gives an even offset, so the character byte and its attribute
        // belong to the same cell. A cell may be picked twice, so 200 is an upper limit on the
        // changed cells.
        const size_t at = (rng() % (snap.cells.size() / 2)) * 2;
        snap.cells[at] = static_cast<uint8_t>(rng());
        snap.cells[at + 1] = static_cast<uint8_t>(rng());
    }
    // Without a row of its own, a case puts the cursor on the last row that both screens have.
    // With 50 PC rows on 24 terminal rows this is row 23, and the view need not move.
    snap.cursor_row = tc.cursor_row >= 0 ? tc.cursor_row : std::min(tc.pc_rows, tc.terminal_rows) - 1;
    // A short terminal follows the cursor down.
    const int top = tc.pc_rows > tc.terminal_rows && snap.cursor_row >= tc.terminal_rows
                        ? snap.cursor_row - tc.terminal_rows + 1
                        : 0;
    snap.cursor_column = 0;
    const std::string second = r.update(snap, tc.terminal_rows, tc.terminal_columns);
    bytes += second;
    // bytes already includes the second frame here, so the limit means that the update takes less
    // than about a third of what came before it.
    if (top == 0) {  // otherwise the view moved and all is drawn again
        EXPECT_LT(second.size(), bytes.size() / 4);
    }

    const Terminal t = emulate(bytes, tc.terminal_rows, tc.terminal_columns);
    // Only the part that both screens share is compared. For 50 rows on 25 with the cursor in row
    // 40, top is 40 - 25 + 1 = 16: terminal rows 0 to 24 show PC rows 16 to 40.
    const int rows = std::min(tc.pc_rows - top, tc.terminal_rows), columns = std::min(80, tc.terminal_columns);
    // Five mismatches end both loops, so a wrong colour table does not print thousands of
    // failures.
    int wrong = 0;
    for (int y = 0; y < rows && wrong < 5; ++y) {
        for (int x = 0; x < columns && wrong < 5; ++x) {
            const size_t i = static_cast<size_t>(y + top) * 160 + x * 2;
            const Cell want = expected_cell(snap.cells[i], snap.cells[i + 1], tc.mono, tc.bright_background);
            if (!(t.cells[y][x] == want)) {
                ++wrong;
                ADD_FAILURE() << "row " << y + top + 1 << " column " << x + 1 << " byte " << int(snap.cells[i])
                              << " attribute " << int(snap.cells[i + 1]) << ": shown " << t.cells[y][x]
                              << ", wanted " << want;
            }
        }
    }
    EXPECT_EQ(t.cursor_row, snap.cursor_row - top);
    EXPECT_EQ(t.cursor_column, 0);
    EXPECT_EQ(t.cursor_hidden, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(RenderCase{"colour_blink", false, false, 25, 25, 80},
                      RenderCase{"colour_bright_background", false, true, 25, 25, 80},
                      RenderCase{"monochrome", true, false, 25, 25, 80},
                      RenderCase{"fifty_rows", false, false, 50, 50, 80},
                      RenderCase{"terminal_smaller_than_screen", false, false, 50, 24, 70},
                      RenderCase{"terminal_larger_than_screen", true, false, 25, 30, 100},
                      RenderCase{"short_terminal_follows_the_cursor", false, false, 25, 24, 80, 24},
                      RenderCase{"fifty_rows_on_25_follow_the_cursor", false, false, 50, 25, 80, 40}),
    test_support::CaseName());

// In colour, bits 0 to 2 of the attribute are the foreground, bit 3 its intensity and bits 4 to 6
// the background. Bit 7 is blink or a bright background, depending on bright_background: 0x9F
// gives 44 with a 5 at the end, or 104 without it.
struct SgrCase {
    const char* name;
    uint8_t attribute;
    bool mono, bright_background;
    const char* sequence;
};

class AttributeSequence : public ::testing::TestWithParam<SgrCase> {};

// What pyte cannot show (blink, a bright background), checked in the sequence.
TEST_P(AttributeSequence, Sgr) {
    const SgrCase& tc = GetParam();
    EXPECT_EQ(Renderer::attribute_sequence(tc.attribute, tc.mono, tc.bright_background), tc.sequence);
}

// Each sequence starts with a reset, so it does not depend on the attribute drawn before. The
// invisible monochrome attribute is a bare reset: it is the space expected by expected_cell() that
// hides the character.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeSequence,
    ::testing::Values(SgrCase{"grey_on_black", 0x07, false, false, "\x1b[0;40;22;37m"},
                      SgrCase{"yellow_on_blue", 0x1E, false, false, "\x1b[0;44;22;93m"},
                      SgrCase{"blink", 0x9F, false, false, "\x1b[0;44;22;97;5m"},
                      SgrCase{"bright_background", 0x9F, false, true, "\x1b[0;104;22;97m"},
                      SgrCase{"brown_on_red", 0x46, false, false, "\x1b[0;41;22;33m"},
                      SgrCase{"mono_normal", 0x07, true, false, "\x1b[0m"},
                      SgrCase{"mono_bright_underline", 0x09, true, false, "\x1b[0;1;4m"},
                      SgrCase{"mono_reverse_blink", 0xF0, true, false, "\x1b[0;7;5m"},
                      SgrCase{"mono_invisible", 0x00, true, false, "\x1b[0m"}),
    test_support::CaseName());

// The first update has no earlier frame to compare with and must draw. After that a cursor move
// alone sends only the position, counted from 1 (column 5 becomes 6), and the sequence that shows
// the cursor.
TEST(Renderer, NothingChangedSendsNothing) {
    ScreenSnapshot snap;
    snap.cells.assign(25 * 160, 0x07);
    Renderer r;
    EXPECT_FALSE(r.update(snap, 25, 80).empty());
    EXPECT_EQ(r.update(snap, 25, 80), "");
    snap.cursor_column = 5;
    EXPECT_EQ(r.update(snap, 25, 80), "\x1b[1;6H\x1b[?25h");
}

TEST(Renderer, HiddenCursorIsHidden) {
    ScreenSnapshot snap;
    snap.cells.assign(25 * 160, 0x07);
    snap.cursor_visible = false;
    Renderer r;
    const std::string out = r.update(snap, 25, 80);
    // The hiding sequence is six bytes long and must be the last thing sent, after all drawing.
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25l");
}

}  // namespace
