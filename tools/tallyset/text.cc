#include "tools/tallyset/text.h"

#include <cstdio>

namespace tallyset {

std::string shown(const uint8_t* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string shown(const std::string& text) {
    return shown(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace tallyset
