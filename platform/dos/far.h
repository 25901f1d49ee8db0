// The kinds of block memory (platform/far.h) on DOS.
//
// The programs run in one segment (CS = DS = ES = SS, start.S), and the
// compilers assume ES = DS (string instructions) and SS = DS (pointers to
// locals). What lies outside that segment is reached so:
// - the state block lies in the program's segment, behind the program
//   (DOS's first fit puts it there; the services' state_block checks it):
//   a near pointer;
// - the input block through FS and the output block through GS, as clang's
//   address spaces 257 and 256: the compiler puts the segment prefix on
//   every access, and a pointer of one space does not convert to another,
//   so a near buffer taken for a block, or a block of one kind taken for
//   another, does not compile. The services load FS and GS when they hand
//   out the blocks (input_block, output_block), and nothing else changes
//   them;
// - a system area through its segment, loaded into ES for each access and
//   put back.
//
// Moves between kinds are the far_copy overloads below, one per pair the
// core uses; a pair the core starts to use needs its overload here, or the
// build says which is missing.
#pragma once

#include <stdint.h>

namespace platform {

#define TALLYSET_INPUT_SPACE __attribute__((address_space(257)))   // FS
#define TALLYSET_OUTPUT_SPACE __attribute__((address_space(256)))  // GS

template <class T>
using state_ptr = T*;
template <class T>
using input_ptr = TALLYSET_INPUT_SPACE T*;
template <class T>
using output_ptr = TALLYSET_OUTPUT_SPACE T*;

using StateBlock = state_ptr<uint8_t>;
using InputBlock = input_ptr<uint8_t>;
using OutputBlock = output_ptr<uint8_t>;

namespace kinds {

// The pointer to U in the space that T lives in.
template <class T>
struct Space {
    template <class U>
    using ptr = U*;
};
template <class T>
struct Space<TALLYSET_INPUT_SPACE T> {
    template <class U>
    using ptr = input_ptr<U>;
};
template <class T>
struct Space<const TALLYSET_INPUT_SPACE T> {
    template <class U>
    using ptr = input_ptr<U>;
};
template <class T>
struct Space<TALLYSET_OUTPUT_SPACE T> {
    template <class U>
    using ptr = output_ptr<U>;
};
template <class T>
struct Space<const TALLYSET_OUTPUT_SPACE T> {
    template <class U>
    using ptr = output_ptr<U>;
};

template <class P>
uint16_t offset_of(P p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace kinds

// The same place of the same block, viewed as a T (platform/far.h).
template <class T, class U>
inline typename kinds::Space<U>::template ptr<T> far_cast(U* p) {
    return reinterpret_cast<typename kinds::Space<U>::template ptr<T>>(p);
}

inline uint16_t data_segment() {
    uint16_t ds;
    asm("mov %%ds, %0" : "=r"(ds));
    return ds;
}
inline uint16_t input_segment() {
    uint16_t fs;
    asm volatile("mov %%fs, %0" : "=r"(fs));
    return fs;
}
inline uint16_t output_segment() {
    uint16_t gs;
    asm volatile("mov %%gs, %0" : "=r"(gs));
    return gs;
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

// Moves between kinds; the ranges may overlap where both lie in one block.
// String instructions, four bytes a move: the normal core of DOSBox counts
// one cycle an instruction, and a REP MOVSD moves four bytes a cycle, where
// a compiled byte loop takes four or five instructions a byte. MOVS writes
// through ES, so a move into the output block points ES at GS for its
// length and puts DS back; a source in GS takes a segment prefix.
namespace kinds {

// n bytes upwards from si to di, whole double words first: equal to a byte
// copy wherever the destination does not lie 1 to 3 bytes ahead of the
// source inside one block.
#define TALLYSET_MOVS_UP(source_prefix)                                            \
    "mov %%cx, %%ax\n\t"                                                           \
    "shr $2, %%cx\n\t"                                                             \
    "rep movsl " source_prefix "(%%si), %%es:(%%di)\n\t"                           \
    "mov %%ax, %%cx\n\t"                                                           \
    "and $3, %%cx\n\t"                                                             \
    "rep movsb " source_prefix "(%%si), %%es:(%%di)\n\t"

inline void copy_into_output(uint16_t di, uint16_t si, uint16_t n, bool source_in_output) {
    if (source_in_output) {
        asm volatile("push %%es\n\tpush %%gs\n\tpop %%es\n\t" TALLYSET_MOVS_UP("%%gs:") "pop %%es"
                     : "+D"(di), "+S"(si), "+c"(n)
                     :
                     : "ax", "memory", "cc");
    } else {
        asm volatile("push %%es\n\tpush %%gs\n\tpop %%es\n\t" TALLYSET_MOVS_UP("") "pop %%es"
                     : "+D"(di), "+S"(si), "+c"(n)
                     :
                     : "ax", "memory", "cc");
    }
}

}  // namespace kinds

inline void far_copy(uint8_t* dst, const uint8_t* src, uint16_t n) { __builtin_memmove(dst, src, n); }
inline void far_fill(uint8_t* dst, uint8_t value, uint16_t n) { __builtin_memset(dst, value, n); }
// The state block's bytes into the output block, and back.
inline void far_copy(output_ptr<uint8_t> dst, const uint8_t* src, uint16_t n) {
    kinds::copy_into_output(kinds::offset_of(dst), kinds::offset_of(src), n, false);
}
inline void far_copy(uint8_t* dst, output_ptr<const uint8_t> src, uint16_t n) {
    uint16_t di = kinds::offset_of(dst);
    uint16_t si = kinds::offset_of(src);
    asm volatile(TALLYSET_MOVS_UP("%%gs:") : "+D"(di), "+S"(si), "+c"(n) : : "ax", "memory", "cc");
}
// Inside the output block.
inline void far_copy(output_ptr<uint8_t> dst, output_ptr<const uint8_t> src, uint16_t n) {
    uint16_t di = kinds::offset_of(dst);
    uint16_t si = kinds::offset_of(src);
    if (di <= si || static_cast<uint16_t>(di - si) >= n) {
        kinds::copy_into_output(di, si, n, true);
    } else {
        for (uint16_t i = n; i > 0; --i) dst[i - 1] = src[i - 1];
    }
}
// Upwards a byte after the other (platform/far.h): from the state block,
// which never overlaps the output block, and inside the output block, where
// a destination 1 to 3 bytes ahead of the source goes a byte a move.
inline void far_copy_upwards(output_ptr<uint8_t> dst, const uint8_t* src, uint16_t n) { far_copy(dst, src, n); }
inline void far_copy_upwards(output_ptr<uint8_t> dst, output_ptr<const uint8_t> src, uint16_t n) {
    uint16_t di = kinds::offset_of(dst);
    uint16_t si = kinds::offset_of(src);
    if (static_cast<uint16_t>(di - si) >= 4) {
        kinds::copy_into_output(di, si, n, true);
    } else {
        asm volatile("push %%es\n\tpush %%gs\n\tpop %%es\n\trep movsb %%gs:(%%si), %%es:(%%di)\n\tpop %%es"
                     : "+D"(di), "+S"(si), "+c"(n)
                     :
                     : "memory");
    }
}

#undef TALLYSET_MOVS_UP

// Whether value is among the n bytes at p, in the state block: REPNE SCASB
// (one cycle a byte in DOSBox) through ES, which is DS.
inline bool far_contains(const uint8_t* p, uint16_t n, uint8_t value) {
    if (n == 0) return false;
    uint16_t di = kinds::offset_of(p);
    bool found;
    asm volatile("repne scasb" : "=@ccz"(found), "+D"(di), "+c"(n) : "a"(value) : "memory");
    return found;
}

// A fixed area of the machine at its segment (platform/far.h).
class SystemArea {
public:
    constexpr explicit SystemArea(uint16_t segment) : segment_(segment) {}

    uint8_t get8(uint16_t off) const { return far_peek(segment_, off); }
    void put8(uint16_t off, uint8_t v) const { far_poke(segment_, off, v); }
    uint16_t get16(uint16_t off) const {
        return static_cast<uint16_t>(get8(off) | get8(static_cast<uint16_t>(off + 1)) << 8);
    }
    void put16(uint16_t off, uint16_t v) const {
        put8(off, static_cast<uint8_t>(v));
        put8(static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
    }

    uint16_t segment() const { return segment_; }

private:
    uint16_t segment_;
};

// An address as a DOS call takes it: DS:DX for a file read or write and for
// the transfer area.
struct DosBuffer {
    uint16_t off;
    uint16_t seg;
};

inline DosBuffer near_buffer(const uint8_t* p) { return DosBuffer{kinds::offset_of(p), data_segment()}; }
inline DosBuffer block_buffer(InputBlock block) { return DosBuffer{kinds::offset_of(block), input_segment()}; }
inline DosBuffer block_buffer(OutputBlock block) { return DosBuffer{kinds::offset_of(block), output_segment()}; }

}  // namespace platform

#undef TALLYSET_INPUT_SPACE
#undef TALLYSET_OUTPUT_SPACE
