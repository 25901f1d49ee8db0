// Which loops the program being built carries beside the decoders' careful
// paths, and so which of them the steps call.
//
// - Wide (the host programs): decoders/*_fast.cc. They buy speed with code
//   and with 64-bit registers: right for the host, too large for a DOS
//   program that must leave its state block near.
// - Narrow (the DOS programs, TALLYSET_DOS): decoders/*_narrow.cc, written
//   for a 386 in real mode: 32-bit registers at most, little code. A host
//   build that defines TALLYSET_NARROW_LOOPS takes them instead of the wide
//   ones, so that the decoder tests run them too (tests/CMakeLists.txt).
// - None (TALLYSET_NO_FAST_LOOPS, cmake -DTALLYSET_FAST_LOOPS=OFF): the
//   careful paths alone, to test them alone.
//
// Both kinds implement the same interface (decoders/*_fast.h) under the same
// rule: stated entry assumptions, and the bytes, counts and fields of the
// careful path. A build compiles and links the files of its kind only.
#pragma once

#include <stdint.h>

namespace platform {

enum class Loops { none, wide, narrow };

#if defined(TALLYSET_NO_FAST_LOOPS)
inline constexpr Loops loops = Loops::none;
#elif defined(TALLYSET_DOS) || defined(TALLYSET_NARROW_LOOPS)
inline constexpr Loops loops = Loops::narrow;
#else
inline constexpr Loops loops = Loops::wide;
#endif

// Whether the steps have a loop to call, of either kind.
inline constexpr bool fast_loops = loops != Loops::none;

// The width of the bit buffer that a decoder's careful step keeps while it
// runs and shares with the loop beside it: the wide loops hand back what
// their 64-bit buffers hold, and with them the same width costs the host
// the fewest instructions; without them 32 bits hold all that a careful
// step or a narrow loop keeps, in one register of a 386.
template <bool Wide>
struct HoldWidth {
    using type = uint32_t;
};
template <>
struct HoldWidth<true> {
    using type = uint64_t;
};
using Hold = HoldWidth<loops == Loops::wide>::type;

}  // namespace platform
