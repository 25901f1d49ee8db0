// The TALLYSET_SCREEN dump (see screen_dump.h).
#include "platform/host/pc/screen_dump.h"

#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"

namespace platform::host::pc {

namespace {

// Builds each row in full, then cuts it after its last glyph that is not a space. With the flag
// set, an empty row is held back and written once a later row has text: rows "A", "", "B", "" give
// "A\n\nB\n".
std::string rows_text(const ScreenPicture& p, bool drop_trailing_empty_rows) {
    std::string out;
    std::string pending_empty;  // empty rows held back until a non-empty one follows
    for (int r = 0; r < p.rows; ++r) {
        std::string row;
        size_t keep = 0;  // bytes of row up to its last non-space glyph
        for (int c = 0; c < p.columns; ++c) {
            uint8_t ch = p.cells[r * p.stride + c * 2];
            // Replaced before the test below, so these cells count as blank and are trimmed at the
            // row's end.
            if (ch == 0x00 || ch == 0xFF) ch = ' ';
            append_cp437_glyph(row, ch);
            // Measured in bytes after the append, since a glyph can take several bytes in UTF-8; a
            // cut at a column count could split one.
            if (ch != ' ') keep = row.size();
        }
        row.resize(keep);
        if (drop_trailing_empty_rows && row.empty()) {
            pending_empty += '\n';
            continue;
        }
        out += pending_empty;
        pending_empty.clear();
        out += row;
        out += '\n';
    }
    if (!drop_trailing_empty_rows) out += pending_empty;
    return out;
}

// The picture of the host PC, without its keys and DOS state.
ScreenPicture screen_of(Machine& machine) {
    ScreenPicture p{};
    p.cells = machine.visible_cells();
    p.rows = machine.rows();
    p.columns = machine.columns();
    p.stride = 160;
    return p;
}

}  // namespace

std::string screen_text(Machine& machine, bool drop_trailing_empty_rows) {
    return rows_text(screen_of(machine), drop_trailing_empty_rows);
}

std::string screen_dump(const ScreenPicture& p) {
    std::string out = rows_text(p, false);
    out += "attributes\n";
    char hex[8];
    for (int r = 0; r < p.rows; ++r) {
        for (int i = 0; i < p.columns * 2; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", p.cells[r * p.stride + i]);
            out += hex;
        }
        out += '\n';
    }
    out += "cursor " + std::to_string(p.cursor_row + 1) + " " + std::to_string(p.cursor_column + 1) + "\n";
    out += "keys";
    for (uint16_t k : p.keys) {
        std::snprintf(hex, sizeof hex, " %04X", k);
        out += hex;
    }
    out += '\n';
    out += std::string("drive ") + static_cast<char>('A' + p.drive) + ":\n";
    std::string dir = p.directory;
    // The root may come as "" or "\"; both print as "directory \".
    if (dir.empty() || dir[0] != '\\') dir.insert(dir.begin(), '\\');
    out += "directory " + cp437_to_utf8(dir) + "\n";
    // Tests whether a count is there, not its value: a count of 0 prints "beeps 0".
    out += "beeps " + (p.beeps ? std::to_string(*p.beeps) : std::string("?")) + "\n";
    return out;
}

std::string screen_dump(Machine& machine, const DosState& dos) {
    ScreenPicture p = screen_of(machine);
    machine.cursor(machine.active_page(), &p.cursor_row, &p.cursor_column);
    p.keys = machine.keyboard_contents();
    // An out-of-range drive number falls back to 2 (C:), because the next statement indexes
    // current_directory with it.
    p.drive = dos.current_drive < DosState::drive_count ? dos.current_drive : 2;
    // strnlen stops at the field's size, so a directory that fills it without a terminator is not
    // read past its end.
    p.directory.assign(dos.current_directory[p.drive],
                       strnlen(dos.current_directory[p.drive], DosState::directory_size));
    p.beeps = machine.image()->beeps;
    return screen_dump(p);
}

}  // namespace platform::host::pc
