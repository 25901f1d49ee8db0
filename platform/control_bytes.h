// The control bytes of the DOS character set that the kit writes or reads
// by value: console line ends, the progress bar's backspaces, the bell, the
// command tail's end and ESC from the keyboard.
#pragma once

#include <stdint.h>

namespace platform {

constexpr uint8_t bell = 0x07;             // BEL: the beep of teletype output
constexpr uint8_t backspace = 0x08;        // BS
constexpr uint8_t line_feed = 0x0A;        // LF
constexpr uint8_t carriage_return = 0x0D;  // CR: ends a console line (CR LF), a command tail, a typed line
constexpr uint8_t escape = 0x1B;           // ESC

}  // namespace platform
