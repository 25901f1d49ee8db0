// Access to bytes that live in a DOS memory block (the state, input and output
// blocks, the program segment prefix, the environment, video memory, the BIOS
// data area).
//
// On DOS such bytes are reached through a segment-qualified pointer and every
// offset inside one block fits 16 bits; on the host they are plain memory. The
// core logic (extractor/, decoders/, installer/) reaches block memory only
// through these types, so the same source builds for both. Copies between
// blocks go through far_copy/far_fill, never through memcpy on raw pointers,
// because on DOS a near memcpy cannot reach another segment.
#pragma once

#include <stdint.h>

#if defined(TALLYSET_DOS)
#include "platform/dos/far.h"
#else

namespace platform {

// Pointer to the byte at some offset inside a memory block.
struct FarBytes {
    uint8_t* ptr;

    constexpr uint8_t& operator[](uint16_t i) const { return ptr[i]; }
    constexpr FarBytes operator+(uint16_t n) const { return FarBytes{ptr + n}; }
    constexpr bool operator==(const FarBytes& o) const { return ptr == o.ptr; }
    constexpr bool is_null() const { return ptr == nullptr; }
};

// Typed view of a record that a component keeps inside a block it owns (a
// decoder's state block). Archive records are never read this way: they are
// parsed from bytes.
template <class T>
using far_ptr = T*;

template <class T>
constexpr far_ptr<T> far_cast(FarBytes b) {
    return reinterpret_cast<T*>(b.ptr);
}

// Little-endian 16-bit access at an offset of a block.
constexpr uint16_t far_get16(FarBytes b, uint16_t off) {
    return static_cast<uint16_t>(b[off] | (b[static_cast<uint16_t>(off + 1)] << 8));
}
constexpr void far_put16(FarBytes b, uint16_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[static_cast<uint16_t>(off + 1)] = static_cast<uint8_t>(v >> 8);
}

// Moves n bytes between two places in block memory; the ranges may overlap.
inline void far_copy(FarBytes dst, FarBytes src, uint16_t n) {
    __builtin_memmove(dst.ptr, src.ptr, n);
}
inline void far_fill(FarBytes dst, uint8_t value, uint16_t n) {
    __builtin_memset(dst.ptr, value, n);
}

}  // namespace platform

#endif  // TALLYSET_DOS
