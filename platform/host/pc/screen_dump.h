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
//   "beeps N" (bells rung since the PC was made).
#pragma once

#include <string>

#include "platform/host/dos_state.h"
#include "platform/host/pc/machine.h"

namespace platform::host::pc {

std::string screen_dump(Machine& machine, const DosState& dos);

// The text rows alone (the first part of the dump), as shown on the host
// screen after the front end leaves the alternate screen; rows after the
// last non-empty one are left out.
std::string screen_text(Machine& machine, bool drop_trailing_empty_rows);

}  // namespace platform::host::pc
