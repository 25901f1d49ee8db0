// Method 11: the steps that the careful path (method11.cc) and the fast loop
// (method11_fast.cc) share, so that both give the same bytes: the width of
// the low distance bits, and the copy of a match.
#pragma once

#include <stdint.h>

#include "decoders/method11_state.h"
#include "platform/far.h"

namespace method11 {

// low_bits for a value of `position`: its bit length minus 6, within 0 to 7.
inline uint16_t low_bits_at(uint32_t position) {
    if (position >= 4096) return max_low_bits;
    uint16_t n = 0;
    for (uint32_t p = position >> 6; p != 0; p >>= 1) ++n;
    return n;
}

// A match copy with room to spare moves copy_block bytes at a time, and so
// may write up to match_overrun bytes behind the match, and read as many
// behind the part it takes from the window; those reads stay inside the
// state block, where the code table follows the window.
constexpr uint16_t copy_block = 8;
constexpr uint16_t match_overrun = copy_block - 1;
static_assert(__builtin_offsetof(Method11State, code_table) == window_size &&
                  sizeof(Method11State::code_table) >= match_overrun,
              "reads behind the window stay in the state");

// Copies a match of `length` bytes from `distance` back to output[out...].
// Bytes before the span come from the window. The caller has checked that
// more than `length` bytes of room are left; `spare` says whether writing up
// to match_overrun bytes beyond the match (still inside the room) is
// allowed, which lets the copy move copy_block bytes at a time. What such a
// move writes behind the part taken from the window is written over by the
// rest of the match or lies beyond it.
inline void copy_match(platform::OutputBlock output, uint16_t out, uint16_t distance, uint16_t length,
                       platform::state_ptr<const uint8_t> window, bool spare) {
    if (distance > out) {
        uint16_t before = static_cast<uint16_t>(distance - out);   // 1 to 8,192
        uint16_t n = length < before ? length : before;
        platform::state_ptr<const uint8_t> from = window + static_cast<uint16_t>(window_size - before);
        if (spare) {
            for (uint16_t k = 0; k < n; k = static_cast<uint16_t>(k + copy_block))
                platform::far_copy(output + static_cast<uint16_t>(out + k), from + k, copy_block);
        } else {
            platform::far_copy_upwards(output + out, from, n);
        }
        out = static_cast<uint16_t>(out + n);
        length = static_cast<uint16_t>(length - n);
        if (length == 0) return;
    }
    uint16_t k = 0;
    uint16_t step = distance;   // a multiple of the distance; blocks need copy_block or more
    if (spare && distance < copy_block) {
        // The first bytes one by one, until a whole number of periods of at
        // least copy_block bytes lies behind the copy.
        step = static_cast<uint16_t>(distance * ((copy_block + distance - 1) / distance));
        for (; k < step && k < length; ++k)
            output[static_cast<uint16_t>(out + k)] = output[static_cast<uint16_t>(out + k - distance)];
    }
    if (spare) {
        // A block at a time: each block's source lies `step` (copy_block or
        // more, a multiple of the distance) back and is written before it is
        // read, so this equals a byte copy.
        for (; k < length; k = static_cast<uint16_t>(k + copy_block))
            platform::far_copy(output + static_cast<uint16_t>(out + k),
                               output + static_cast<uint16_t>(out + k - step), copy_block);
    } else {
        platform::far_copy_upwards(output + out, output + static_cast<uint16_t>(out - distance), length);
    }
}

}  // namespace method11
