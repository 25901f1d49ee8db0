// Whether the program being built carries the decoders' fast loops.
//
// The fast loops (decoders/*_fast.cc) buy speed with code and with wide
// registers: right for the host, too large for a DOS program that must leave
// its state block near. Their steps call them only when this flag says they
// are there, so a build without them neither compiles nor links them; the
// careful paths give the same bytes, counts and fields. The DOS build
// (TALLYSET_DOS) leaves them out, and so does a host build that defines
// TALLYSET_NO_FAST_LOOPS (cmake -DTALLYSET_FAST_LOOPS=OFF), to test the
// careful paths alone.
#pragma once

namespace platform {

#if defined(TALLYSET_DOS) || defined(TALLYSET_NO_FAST_LOOPS)
inline constexpr bool fast_loops = false;
#else
inline constexpr bool fast_loops = true;
#endif

}  // namespace platform
