/*
 * Packs bits into bytes_ through put, which put_word calls once per character, with bits_ as the
 * shared write position.
 */
#include "tests/support/bit_writer.h"

#include <stdexcept>

namespace testing_support {

void BitWriter::put(uint32_t value, unsigned n) {
    if (n > 32) throw std::invalid_argument("BitWriter::put: more than 32 bits");
    for (unsigned i = 0; i < n; ++i) {
        // A fresh zero byte starts at bits 0, 8, 16 and so on; put(5, 3) leaves it at 05.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1u << (bits_ % 8));
        ++bits_;
    }
}

void BitWriter::put_word(const std::string& word) {
    for (char c : word) {
        if (c != '0' && c != '1') throw std::invalid_argument("BitWriter::put_word: not a bit: " + word);
        put(c == '1' ? 1u : 0u, 1);
    }
}

}  // namespace testing_support
