// Drawing the PC's text screen on a host terminal.
//
// The renderer turns a snapshot of the visible video memory into terminal
// output: cursor moves, SGR attributes and the UTF-8 glyph of each byte. It
// keeps a copy of what it drew last and sends only the cells that changed.
//
// Guarantees: the only bytes it sends are its own escape sequences and
// glyphs from the fixed code page 437 table (cp437.h), which contains no
// control codes, so nothing a program writes into video memory can act on
// the terminal. Cells outside the terminal's size are not drawn (with
// automatic wrap off, a write past the edge would land on the last column).
// A terminal with fewer rows than the PC's screen shows its top rows, or,
// once the cursor is below them, the rows that end at the cursor's row, so
// that the line being typed stays in sight.
//
// Attributes: in colour, the low nibble is the foreground of the 16 PC
// colours, bits 4 to 6 the background, bit 7 blink (or, with a bright
// background setting, the background's intensity). The PC's colour order
// (blue = 1, red = 4) is mapped to the terminal's (red = 1, blue = 4);
// bright colours use the aixterm codes 90..97 and 100..107. On a monochrome
// adapter: foreground 1 with background 0 is underlined, background 7 with
// foreground 0 is reverse video, 0 on 0 is invisible, bit 3 is bold and bit 7
// blink.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace platform::host::pc {

struct ScreenSnapshot {
    int rows = 25;
    std::vector<uint8_t> cells;  // rows x 160 bytes
    int cursor_row = 0;          // 0-based
    int cursor_column = 0;
    bool cursor_visible = true;
    bool monochrome = false;
    bool bright_background = false;
};

class Renderer {
public:
    // Sequences that take the terminal into and out of the PC's screen: the
    // alternate screen with automatic wrap off, and back.
    static std::string enter_sequence();
    static std::string leave_sequence();

    // The SGR sequence of an attribute byte.
    static std::string attribute_sequence(uint8_t attribute, bool monochrome,
                                          bool bright_background);

    // Terminal output that brings the terminal from what was drawn last to
    // the snapshot. The first call, and the first after invalidate(), clears
    // the terminal and draws every cell.
    std::string update(const ScreenSnapshot& snapshot, int terminal_rows, int terminal_columns);
    void invalidate() { drawn_.clear(); }

private:
    std::vector<uint8_t> drawn_;  // the cells as drawn ( rows x 160 )
    int drawn_rows_ = 0;
    int drawn_terminal_rows_ = 0;
    int drawn_terminal_columns_ = 0;
    int drawn_top_ = 0;  // the PC row shown on the terminal's first row
    int cursor_row_ = -1;
    int cursor_column_ = -1;
    bool cursor_visible_ = false;
    bool monochrome_ = false;
    bool bright_background_ = false;
};

}  // namespace platform::host::pc
