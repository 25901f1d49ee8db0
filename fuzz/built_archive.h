// What the archive-reading fuzz targets share: the fuzz input read front to
// back, and the builder mode that turns it into a list of operations laying
// out an archive (entries stored with their right CRC-16 or packed by our
// own method 10/11 encoders, garbage, end markers and extended records), so
// that sound archives are as common as damaged ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <vector>

namespace fuzz_support {

// Reads the fuzz input front to back; past its end every byte reads 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    size_t left() const { return at < size ? size - at : 0; }
    std::vector<uint8_t> take(size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
};

// The names and stored paths the builder picks from: each target names
// those that reach its own checks (a name the reader must refuse, a
// path through a link it must not follow).
struct Words {
    std::span<const char* const> names;
    std::span<const char* const> paths;
};

// An archive laid out by the operations the input lists.
std::vector<uint8_t> build_archive(Input& in, const Words& words);

}  // namespace fuzz_support
