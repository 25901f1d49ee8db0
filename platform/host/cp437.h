// Code page 437 on the host: the glyph of every byte, for showing DOS text
// on a Unicode terminal, and the way back for host file names.
//
// Guarantees: the table is fixed and one to one. Bytes 01h to 1Fh and 7Fh
// are their pictures (01h is U+263A, 7Fh U+2302), never control codes; 00h
// is a space and FFh a no-break space (U+00A0); 20h to 7Eh are ASCII.
// Nothing produced here is a terminal control code, so text drawn through
// the table cannot act on the terminal.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The Unicode code point shown for a byte.
char32_t cp437_glyph(uint8_t byte);

// Appends the UTF-8 form of a byte's glyph.
void append_cp437_glyph(std::string& out, uint8_t byte);

// The UTF-8 text of a run of bytes, each through the glyph table.
std::string cp437_to_utf8(std::string_view bytes);

// DOS console output as a Unicode terminal shows it: CR, LF, BS and BEL stay
// the terminal's own, a tab becomes blanks to the next multiple of 8 (as DOS
// expands it), every other byte its glyph. `column` is the cursor's column
// on the line, kept across calls for the tab stops.
void append_console_byte(std::string& out, uint8_t byte, int& column);

// The byte whose glyph is the code point, or -1. 00h and FFh are not found
// this way (their glyphs are also those of 20h and no-break space): U+0020
// gives 20h and U+00A0 gives FFh.
int cp437_from_code_point(char32_t code_point);

// Decodes UTF-8 text into bytes of code page 437; nullopt when the text is
// not valid UTF-8 or holds a character the code page does not have.
std::optional<std::string> utf8_to_cp437(std::string_view text);

}  // namespace platform::host
