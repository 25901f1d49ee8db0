// Deterministic data for the packer's tests, each kind made for what one
// method does well: text of a small vocabulary (matches near by: method
// 11), long runs of one byte (the run-length layer: method 10), random
// bytes (nothing gains: stored), and records of a program file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace packer_test {

using Bytes = std::vector<uint8_t>;

inline Bytes text(size_t n, uint32_t seed) {
    static const char* words[] = {"the", "of", "and", "to", "in", "installation", "disk", "archive",
                                  "directory", "file", "is", "a", "program", "SCRIBX", "entry", "with"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 16];
        s += rng() % 9 ? " " : ".\r\n";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

inline Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Runs of a few hundred to thousands of one byte, the run-length marker
// 0x90 among them.
inline Bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    static const uint8_t values[] = {0x00, 0x20, 0x90, 0xFF};
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 200 + rng() % 3000, values[rng() % 4]);
    b.resize(n);
    return b;
}

// Little-endian records with small counters and a few random fields.
inline Bytes binary(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (uint32_t i = 0; b.size() < n; ++i) {
        const uint32_t f[4] = {i, i * 3 + 7, static_cast<uint32_t>(rng() % 256), static_cast<uint32_t>(rng())};
        for (uint32_t v : f)
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    b.resize(n);
    return b;
}

}  // namespace packer_test
