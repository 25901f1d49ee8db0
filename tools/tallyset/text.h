// Text the tool shows that did not come from the tool: names and comments
// from an archive, host file names, arguments echoed in messages. Shown
// with every byte outside printable ASCII escaped, so that nothing read
// from a file or a command line can drive the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tallyset {

// Printable ASCII as it is; a backslash as "\\", CR and LF as "\r" and
// "\n", every other byte as "\xHH".
std::string shown(const uint8_t* bytes, size_t size);
std::string shown(const std::string& text);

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
