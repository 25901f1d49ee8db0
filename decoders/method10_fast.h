// Method 10: the fast loop beside the careful step (method10_fast.cc).
//
// A program built without it (platform::fast_loops false) never calls it and
// need not link it: the careful step gives the same bytes, counts and fields.
#pragma once

#include <stdint.h>

#include "decoders/method10_state.h"
#include "platform/far.h"
#include "platform/fast_loops.h"

namespace method10 {

// The bit buffer's width. The careful path alone never holds more than 20
// bits (12 left over and two bytes for a 13-bit value), which 32 bits take
// in one register of a 386; the fast loop tops it up to 56 bits or more and
// hands back what it holds.
template <bool Wide>
struct HoldWidth {
    using type = uint32_t;
};
template <>
struct HoldWidth<true> {
    using type = uint64_t;
};
using Hold = HoldWidth<platform::fast_loops>::type;

// What a step keeps beside the fields while it runs: its two cursors and its
// bit reader. hold keeps bits pulled from the input, the next one lowest;
// bits counts them.
struct Cursor {
    platform::input_ptr<const uint8_t> in_next;  // next byte to pull into hold
    platform::input_ptr<const uint8_t> in_end;
    platform::OutputBlock out_next;              // next byte of room
    platform::OutputBlock out_end;
    Hold hold;                                   // bit buffer
    uint16_t bits;                               // bits in hold
};

// Why the fast loop gave back control.
enum FastExit : uint16_t {
    fast_stopped,   // less input or room than it needs; no code read
    fast_expanded,  // the room filled with bytes of a string, or of a run, left
    fast_end_code,  // the end code was read
};

// Decodes whole codes at resume_code, after the entry's first code, while
// the input and room allow, and leaves f and c as the careful path would have
// left them after the same codes. Touches the state block's tables; of the
// fields, not resume_at, bit_pos, flag_bit or bit_shift.
FastExit fast_loop(platform::StateBlock state, Method10Fields& f, Cursor& c);

}  // namespace method10
