// The TALLYSET_SCREEN dump (see screen_dump.h).
#include "platform/host/pc/screen_dump.h"

#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"

namespace platform::host::pc {

std::string screen_text(Machine& machine, bool drop_trailing_empty_rows) {
    const uint8_t* cells = machine.visible_cells();
    std::string out;
    std::string pending_empty;  // empty rows held back until a non-empty one follows
    for (int r = 0; r < machine.rows(); ++r) {
        std::string row;
        size_t keep = 0;  // bytes of row up to its last non-space glyph
        for (int c = 0; c < machine.columns(); ++c) {
            uint8_t ch = cells[r * 160 + c * 2];
            if (ch == 0x00 || ch == 0xFF) ch = ' ';
            append_cp437_glyph(row, ch);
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

std::string screen_dump(Machine& machine, const DosState& dos) {
    std::string out = screen_text(machine, false);
    out += "attributes\n";
    const uint8_t* cells = machine.visible_cells();
    char hex[8];
    for (int r = 0; r < machine.rows(); ++r) {
        for (int i = 0; i < machine.columns() * 2; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", cells[r * 160 + i]);
            out += hex;
        }
        out += '\n';
    }
    uint8_t row, col;
    machine.cursor(machine.active_page(), &row, &col);
    out += "cursor " + std::to_string(row + 1) + " " + std::to_string(col + 1) + "\n";
    out += "keys";
    for (uint16_t k : machine.keyboard_contents()) {
        std::snprintf(hex, sizeof hex, " %04X", k);
        out += hex;
    }
    out += '\n';
    const uint8_t drive = dos.current_drive < DosState::drive_count ? dos.current_drive : 2;
    out += std::string("drive ") + static_cast<char>('A' + drive) + ":\n";
    std::string dir(dos.current_directory[drive],
                    strnlen(dos.current_directory[drive], DosState::directory_size));
    if (dir.empty()) dir = "\\";
    out += "directory " + cp437_to_utf8(dir) + "\n";
    out += "beeps " + std::to_string(machine.image()->beeps) + "\n";
    return out;
}

}  // namespace platform::host::pc
