// Method 11: the loop beside the careful step, in the kind the program
// carries (platform/fast_loops.h): the wide fast loop (method11_fast.cc) or
// the narrow one (method11_narrow.cc), and the lookup table it decodes with.
//
// A program built without either (platform::fast_loops false) never calls
// it and need not link it: the careful step gives the same bytes, counts and
// state, and the lookup table is then never built.
#pragma once

#include <stdint.h>

#include "platform/far.h"
#include "platform/fast_loops.h"

namespace method11 {

// The bit reader (platform/fast_loops.h): the careful path and the narrow
// loop never hold more than 24 bits (two held table bytes and one more);
// the wide loop hands back what its own 64-bit buffer holds.
using platform::Hold;

// What a step keeps beside the step fields while it runs: its counts and its
// bit reader, as the bit rules of method11.cc define them.
struct Cursor {
    uint16_t in;     // bytes taken
    uint16_t out;    // bytes written
    Hold hold;       // bits taken but not used, next bit lowest; only the low `bits` are set
    uint16_t bits;   // bits valid in hold
};

// The input the loop needs beyond the bytes it has read ahead, before every
// symbol: one top-up of the wide loop's 64-bit buffer reads 8 bytes; a
// symbol of the narrow loop takes at most 4 (two for a walk, one for the
// distance code, one for its low bits) while its code fits the lookup.
constexpr uint16_t fast_input = platform::loops == platform::Loops::wide ? 8 : 4;

// Where the fast loop handed back to the careful path.
enum FastExit : uint8_t {
    fast_symbol,      // at the start of a symbol: the input ran short, or a literal filled the room
    fast_walk,        // inside a code longer than the lookup, the input ran short; node kept
    fast_match_room,  // a match waits for more room than its length; match_length kept
    fast_damaged,     // the data cannot go on (a walk past the table, a symbol above 314,
                      // the end code): the entry ends
};

// Builds the lookup table behind the documented state from a code table of
// table_size entries (its leaves already marked) that may be damaged.
void build_lookup(platform::StateBlock state, uint16_t table_size);

// Decodes whole symbols from the start of a symbol while at least
// fast_input bytes lie beyond the bytes it has read ahead, and leaves c as
// the careful path would have left it at the same point, with node set at
// fast_walk and match_length at fast_match_room (at the other stops the
// careful path reads neither). The window and the code table are only read.
FastExit fast_symbols(platform::input_ptr<const uint8_t> input, uint16_t have, platform::OutputBlock output,
                      uint16_t room, platform::StateBlock state, uint16_t table_size, uint32_t position, Cursor& c,
                      uint16_t& node, uint16_t& match_length);

}  // namespace method11
