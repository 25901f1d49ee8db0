// The screen dump that TALLYSET_SCREEN asks for: a text picture of the PC
// when the program that created it ends, for tests and headless runs.
//
// Format (every line ends with LF):
//   the visible rows, each as its 80 characters in UTF-8 through the code
//   page 437 glyphs, bytes 00h and FFh as spaces, trailing spaces removed;
//   "attributes";
//   the same rows as 160 upper-case hex digits each (character byte, then
//   attribute byte, for each cell);
//   "cursor ROW COL" (1-based, the active page's BIOS cursor);
//   "keys" followed by the keystrokes waiting in the keyboard buffer, each
//   as " " and 4 upper-case hex digits (scan code high, character low);
//   "drive X:" (the current drive);
//   "directory PATH" (the current drive's current directory, "\" or
//   "\DIR\SUB");
//   "beeps N" (bells rung since the PC was made; "beeps ?" where they
//   cannot be counted, as in DOSBox).
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/dos_state.h"
#include "platform/host/pc/machine.h"

namespace platform::host::pc {

// What a dump shows, wherever the PC is (the host PC's memory, or a picture
// taken inside DOSBox).
struct ScreenPicture {
    const uint8_t* cells;  // rows of `stride` bytes: character, attribute of each cell
    int rows;
    int columns;
    int stride;
    uint8_t cursor_row;  // 0-based
    uint8_t cursor_column;
    std::vector<uint16_t> keys;  // the keyboard buffer, head first
    uint8_t drive;               // 0 = A:
    std::string directory;       // code page 437, without the drive; "" or "\" for the root
    std::optional<uint32_t> beeps;
};

std::string screen_dump(const ScreenPicture& picture);
std::string screen_dump(Machine& machine, const DosState& dos);

// The text rows alone (the first part of the dump), as shown on the host
// screen after the front end leaves the alternate screen; rows after the
// last non-empty one are left out.
std::string screen_text(Machine& machine, bool drop_trailing_empty_rows);

}  // namespace platform::host::pc
