// Test-only writer of bit streams read least significant bit first (the
// order of both compressed methods): fields are appended with their first
// bit lowest, bytes fill from bit 0 upwards, and the last byte is padded
// with zero bits. Used to build streams an encoder never emits (undefined
// codes, out-of-range table sizes, entries cut short).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace testing_support {

class BitWriter {
public:
    // Appends the low n bits of value (n <= 32), lowest first.
    void put(uint32_t value, unsigned n);
    // Appends a code word written first bit first, e.g. "0100".
    void put_word(const std::string& word);
    void put_byte(uint8_t b) { put(b, 8); }
    // Bits written so far.
    size_t bit_count() const { return bits_; }
    // The bytes, the last one padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

}  // namespace testing_support
