// Text the tool shows that did not come from the tool: names, paths and
// comments from an archive, host file names, arguments echoed in messages.
// Nothing read from a file or a command line can drive the terminal:
// host text is shown with every byte outside printable ASCII escaped, and
// archive text, which is code page 437, only through that code page's
// glyph table (platform/host/cp437.h), which holds no control code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tallyset {

// Printable ASCII as it is; a backslash as "\\", CR and LF as "\r" and
// "\n", every other byte as "\xHH".
std::string shown(const uint8_t* bytes, size_t size);
std::string shown(const std::string& text);

// Archive text (code page 437 bytes) as the terminal is to show it. In a
// locale whose encoding is UTF-8 every byte is its glyph, control bytes
// included (01h as U+263A, 0Dh as U+266A, 7Fh as U+2302, 00h as a space);
// in any other locale the glyphs cannot be shown, so printable ASCII is
// shown as it is and every other byte as "\xHH". A backslash is a
// backslash either way: stored paths read as they are stored.
std::string archive_text(const uint8_t* bytes, size_t size);
std::string archive_text(const std::string& bytes);

// A comment shown as lines: CR LF, a lone LF or a lone CR ends a line, and
// each line is shown through archive_text with indent in front of it. The
// text comes block by block (a CR LF may be split between two); add gives
// what to print for each block, finish the end of the last line.
class CommentLines {
public:
    explicit CommentLines(std::string indent) : indent_(std::move(indent)) {}
    std::string add(const uint8_t* bytes, size_t size);
    std::string finish();

private:
    std::string indent_;
    bool begun_ = false;    // the line being shown has text
    bool after_cr_ = false; // the last byte seen was a CR
};

// Archive text as the contents of a JSON string (without the quotes),
// UTF-8 through the glyph table whatever the locale; '"' and '\' escaped.
// With line_ends, CR and LF stay the characters they are ("\r", "\n"),
// as a comment holds its line ends.
std::string json_text(const uint8_t* bytes, size_t size, bool line_ends = false);
std::string json_text(const std::string& bytes, bool line_ends = false);

// Text typed by the user, in the locale's encoding (LC_CTYPE), as code
// page 437 bytes, with "\xHH" standing for the byte HH as it is. Nothing,
// with the reason in *error, for a character that code page 437 has no byte
// for, or for bytes that are not text in the locale's encoding.
std::optional<std::string> cp437_from_typed(const std::string& typed, std::string* error);

// Code page 437 bytes as the user's terminal shows them: each character
// in the locale's encoding where it has one, bytes below 0x20, 0x7F and
// those without a character in the locale as "\xHH".
std::string cp437_shown(const uint8_t* bytes, size_t size);

}  // namespace tallyset
