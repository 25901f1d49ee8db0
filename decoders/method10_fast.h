// Method 10: the loop beside the careful step, in the kind the program
// carries (platform/fast_loops.h): the wide fast loop (method10_fast.cc) or
// the narrow one (method10_narrow.cc).
//
// A program built without either (platform::fast_loops false) never calls it
// and need not link it: the careful step gives the same bytes, counts and
// fields.
#pragma once

#include <stdint.h>

#include "decoders/method10_state.h"
#include "platform/far.h"
#include "platform/fast_loops.h"

namespace method10 {

// The bit buffer (platform/fast_loops.h): the careful path alone never
// holds more than 20 bits (12 left over and two bytes for a 13-bit value),
// the narrow loop 29 (13 and two bytes), the wide loop 64.
using platform::Hold;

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
    fast_string,    // a code was read (cur_code) whose string the loop leaves to the
                    // careful step, which expands it as any other (the narrow loop only)
};

// Decodes whole codes at resume_code, after the entry's first code, while
// the input and room allow, and leaves f and c as the careful path would have
// left them after the same codes. Touches the state block's tables; of the
// fields, not resume_at, bit_pos, flag_bit or bit_shift.
FastExit fast_loop(platform::StateBlock state, Method10Fields& f, Cursor& c);

}  // namespace method10
