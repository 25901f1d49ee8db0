// Block memory on DOS: bytes at a segment and a 16-bit offset.
//
// The programs run in one segment (CS = DS = ES = SS) and the compilers
// assume ES = DS, so a byte in another segment is reached by loading ES for
// the one access and putting it back. Near buffers (the caller's own data)
// become far pointers with DS as their segment.
#pragma once

#include <stdint.h>

namespace platform {

inline uint16_t data_segment() {
    uint16_t ds;
    asm("mov %%ds, %0" : "=r"(ds));
    return ds;
}

inline uint8_t far_peek(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("push %%es\n\tmov %w1, %%es\n\tmovb %%es:(%k2), %0\n\tpop %%es"
                 : "=q"(v)
                 : "r"(seg), "r"(static_cast<uint32_t>(off))
                 : "memory");
    return v;
}

inline void far_poke(uint16_t seg, uint16_t off, uint8_t v) {
    asm volatile("push %%es\n\tmov %w0, %%es\n\tmovb %2, %%es:(%k1)\n\tpop %%es"
                 :
                 : "r"(seg), "r"(static_cast<uint32_t>(off)), "q"(v)
                 : "memory");
}

// One byte of block memory, read and written through far_peek/far_poke.
struct FarByte {
    uint16_t seg;
    uint16_t off;
    operator uint8_t() const { return far_peek(seg, off); }
    const FarByte& operator=(uint8_t v) const {
        far_poke(seg, off, v);
        return *this;
    }
};

struct FarBytes {
    uint16_t off;
    uint16_t seg;

    FarBytes() = default;
    FarBytes(uint16_t segment, uint16_t offset) : off(offset), seg(segment) {}
    // A near buffer of the program.
    FarBytes(uint8_t* near) : off(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(near))), seg(data_segment()) {}
    FarBytes(decltype(nullptr)) : off(0), seg(0) {}

    FarByte operator[](uint16_t i) const { return FarByte{seg, static_cast<uint16_t>(off + i)}; }
    FarBytes operator+(uint16_t n) const { return FarBytes(seg, static_cast<uint16_t>(off + n)); }
    bool operator==(const FarBytes& o) const { return off == o.off && seg == o.seg; }
    bool is_null() const { return seg == 0 && off == 0; }
};

inline uint16_t far_get16(FarBytes b, uint16_t off) {
    return static_cast<uint16_t>(b[off] | (b[static_cast<uint16_t>(off + 1)] << 8));
}
inline void far_put16(FarBytes b, uint16_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[static_cast<uint16_t>(off + 1)] = static_cast<uint8_t>(v >> 8);
}

}  // namespace platform
