// Terminal drawing of the text screen (see renderer.h).
#include "platform/host/pc/renderer.h"

#include "platform/host/cp437.h"

namespace platform::host::pc {

namespace {

// PC colour number (blue 1, green 2, cyan 3, red 4, magenta 5, brown 6,
// light grey 7) to the terminal's (red 1, green 2, yellow 3, blue 4, ...).
constexpr int terminal_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool invisible_mono(uint8_t attribute) { return (attribute & 0x77) == 0x00; }

void move_to(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

std::string Renderer::enter_sequence() {
    // Alternate screen, automatic wrap off, cursor hidden until placed.
    return "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
}

std::string Renderer::leave_sequence() {
    return "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
}

std::string Renderer::attribute_sequence(uint8_t a, bool monochrome, bool bright_background) {
    const bool blink = !bright_background && (a & 0x80);
    std::string s = "\x1b[0";
    if (monochrome) {
        const int fg = a & 0x07, bg = (a >> 4) & 0x07;
        if (fg == 0 && bg == 0) {
            // invisible: drawn as blanks in the plain rendition
        } else {
            if (a & 0x08) s += ";1";
            if (bg == 7 && fg == 0) s += ";7";
            else if (fg == 1 && bg == 0) s += ";4";
            if (blink) s += ";5";
        }
    } else {
        const int fg = a & 0x0F;
        const int bg = bright_background ? (a >> 4) & 0x0F : (a >> 4) & 0x07;
        s += ";" + std::to_string(bg < 8 ? 40 + terminal_colour[bg] : 100 + terminal_colour[bg - 8]);
        // Some terminals count a bright background as bold; 22 undoes that
        // before the foreground sets its own intensity.
        s += ";22;";
        s += std::to_string(fg < 8 ? 30 + terminal_colour[fg] : 90 + terminal_colour[fg - 8]);
        if (blink) s += ";5";
    }
    s += "m";
    return s;
}

std::string Renderer::update(const ScreenSnapshot& snap, int terminal_rows, int terminal_columns) {
    std::string out;
    const size_t cell_bytes = static_cast<size_t>(snap.rows) * 160;
    // A terminal with fewer rows than the PC shows the rows that keep the
    // cursor in sight: the top ones, or those ending at the cursor's row.
    int top = 0;
    if (snap.rows > terminal_rows && snap.cursor_row >= terminal_rows && snap.cursor_row < snap.rows)
        top = snap.cursor_row - terminal_rows + 1;
    const bool full = drawn_.size() != cell_bytes || drawn_rows_ != snap.rows ||
                      drawn_terminal_rows_ != terminal_rows ||
                      drawn_terminal_columns_ != terminal_columns || drawn_top_ != top ||
                      monochrome_ != snap.monochrome || bright_background_ != snap.bright_background;
    if (full) {
        out += "\x1b[?25l\x1b[0m\x1b[2J";
        drawn_.assign(cell_bytes, 0);
        drawn_rows_ = snap.rows;
        drawn_terminal_rows_ = terminal_rows;
        drawn_terminal_columns_ = terminal_columns;
        drawn_top_ = top;
        monochrome_ = snap.monochrome;
        bright_background_ = snap.bright_background;
        cursor_visible_ = false;
    }
    const int rows = snap.rows - top < terminal_rows ? snap.rows - top : terminal_rows;
    const int columns = 80 < terminal_columns ? 80 : terminal_columns;
    bool drew = false;
    int current_attribute = -1;
    int at_row = -1, at_column = -1;  // where the terminal's cursor is after our output
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const size_t i = static_cast<size_t>(r + top) * 160 + c * 2;
            const uint8_t ch = snap.cells[i], attr = snap.cells[i + 1];
            if (!full && drawn_[i] == ch && drawn_[i + 1] == attr) continue;
            if (!drew) {
                out += "\x1b[?25l";
                drew = true;
            }
            if (at_row != r || at_column != c) move_to(out, r, c);
            if (current_attribute != attr) {
                out += attribute_sequence(attr, snap.monochrome, snap.bright_background);
                current_attribute = attr;
            }
            if (snap.monochrome && invisible_mono(attr)) out += ' ';
            else append_cp437_glyph(out, ch);
            drawn_[i] = ch;
            drawn_[i + 1] = attr;
            at_row = r;
            at_column = c + 1;
        }
    }
    const int cursor_row = snap.cursor_row - top;
    const bool visible = snap.cursor_visible && cursor_row >= 0 && cursor_row < rows &&
                         snap.cursor_column >= 0 && snap.cursor_column < columns;
    if (drew || full || visible != cursor_visible_ || snap.cursor_row != cursor_row_ ||
        snap.cursor_column != cursor_column_) {
        if (visible) {
            move_to(out, cursor_row, snap.cursor_column);
            out += "\x1b[?25h";
        } else if (cursor_visible_ || drew || full) {
            out += "\x1b[?25l";
        }
        cursor_row_ = snap.cursor_row;
        cursor_column_ = snap.cursor_column;
        cursor_visible_ = visible;
    }
    return out;
}

}  // namespace platform::host::pc
