// Text the tool shows that did not come from the tool: names and comments
// from an archive, host file names, arguments echoed in messages. Shown
// with every byte outside printable ASCII escaped, so that nothing read
// from a file or a command line can drive the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyset {

// Printable ASCII as it is; a backslash as "\\", CR and LF as "\r" and
// "\n", every other byte as "\xHH".
std::string shown(const uint8_t* bytes, size_t size);
std::string shown(const std::string& text);

}  // namespace tallyset
