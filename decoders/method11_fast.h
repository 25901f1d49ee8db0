// Method 11: the fast loop beside the careful step (method11_fast.cc), and
// the lookup table it decodes with.
//
// A program built without it (platform::fast_loops false) never calls it and
// need not link it: the careful step gives the same bytes, counts and state,
// and the lookup table is then never built.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace method11 {

// What a step keeps beside the step fields while it runs: its counts and its
// bit reader, as the bit rules of method11.cc define them.
struct Cursor {
    uint16_t in;     // bytes taken
    uint16_t out;    // bytes written
    uint32_t hold;   // bits taken but not used, next bit lowest; only the low `bits` are set
                     // (at most 24: two held table bytes and one more, or 16 and a byte)
    uint16_t bits;   // bits valid in hold
};

// The input the fast loop needs beyond the bytes it has read ahead, before
// every symbol: one top-up of its wide bit buffer reads this many bytes.
constexpr uint16_t fast_input = sizeof(uint64_t);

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
