// The kinds of block memory (platform/far.h) on the host: every block is
// plain memory of the process, so each kind is a plain pointer and a system
// area is the host memory that stands for its segment. Mixing kinds compiles
// here; the DOS variant is where it does not.
#pragma once

#include <stdint.h>

namespace platform {

template <class T>
using state_ptr = T*;
template <class T>
using input_ptr = T*;
template <class T>
using output_ptr = T*;

using StateBlock = state_ptr<uint8_t>;
using InputBlock = input_ptr<uint8_t>;
using OutputBlock = output_ptr<uint8_t>;

// The same place of the same block, viewed as a T: a record that a
// component keeps inside a block it owns (a decoder's state). Archive
// records are never read this way: they are parsed from bytes.
template <class T, class U>
constexpr T* far_cast(U* p) {
    return reinterpret_cast<T*>(p);
}

// Moves n bytes between two places of block memory; the ranges may overlap.
inline void far_copy(uint8_t* dst, const uint8_t* src, uint16_t n) { __builtin_memmove(dst, src, n); }
inline void far_fill(uint8_t* dst, uint8_t value, uint16_t n) { __builtin_memset(dst, value, n); }
// Whether value is among the n bytes at p (state block memory).
inline bool far_contains(const uint8_t* p, uint16_t n, uint8_t value) {
    for (uint16_t i = 0; i < n; ++i)
        if (p[i] == value) return true;
    return false;
}
// Moves n bytes upwards one after the other, so that a destination less
// than n bytes ahead of the source repeats the bytes between them. A plain
// loop: the compiler sees what it copies (a match copy of a few bytes).
inline void far_copy_upwards(uint8_t* dst, const uint8_t* src, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) dst[i] = src[i];
}

// A fixed area of the machine: 64 KiB from its segment on. Multi-byte
// values are little-endian.
class SystemArea {
public:
    // Host side only: the memory that stands for the area's segment.
    constexpr explicit SystemArea(uint8_t* memory) : memory_(memory) {}

    uint8_t get8(uint16_t off) const { return memory_[off]; }
    void put8(uint16_t off, uint8_t v) const { memory_[off] = v; }
    uint16_t get16(uint16_t off) const {
        return static_cast<uint16_t>(memory_[off] | memory_[static_cast<uint16_t>(off + 1)] << 8);
    }
    void put16(uint16_t off, uint16_t v) const {
        memory_[off] = static_cast<uint8_t>(v);
        memory_[static_cast<uint16_t>(off + 1)] = static_cast<uint8_t>(v >> 8);
    }

    // Host side only.
    uint8_t* host_memory() const { return memory_; }

private:
    uint8_t* memory_;
};

// An address as a DOS call takes it.
struct DosBuffer {
    uint8_t* ptr;
};

// Near data handed to DOS; the const form for data DOS only reads (a write).
inline DosBuffer near_buffer(uint8_t* p) { return DosBuffer{p}; }
inline DosBuffer near_buffer(const uint8_t* p) { return DosBuffer{const_cast<uint8_t*>(p)}; }
// An input or output block handed to DOS.
inline DosBuffer block_buffer(uint8_t* block) { return DosBuffer{block}; }

}  // namespace platform
