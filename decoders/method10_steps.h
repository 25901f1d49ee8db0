// Method 10: the steps that the careful path and the fast loop share, so
// that both give the same bytes, tables and fields: a chain expanded onto
// the stack, the stack taken through the run-length layer, and the reuse
// scan slot by slot. Templates over the width of the counts: the careful
// path hands them the fields of its record, the fast loop locals of the
// machine's width.
#pragma once

#include <stdint.h>

#include "decoders/method10_state.h"
#include "platform/far.h"

namespace method10 {

// Expands code (not the end code) onto the stack, last byte at the bottom,
// and gives its length. The ages along the chain become 4. first_byte gets
// the string's first byte (0xFFFF when it stands for an undefined code);
// word gets the last eight bytes pushed, the string's first byte lowest, so
// that a string of up to eight bytes can go out from there (a caller that
// does not read it pays nothing for it once this is inlined).
template <class Code, class Count>
[[gnu::always_inline]] inline Count expand(platform::state_ptr<Method10State> s, Code code, Count last_code,
                                           Count& first_byte, uint64_t& word) {
    platform::state_ptr<uint8_t> const stack = s->decode_stack;
    if (code < 0) {
        first_byte = static_cast<uint8_t>(~code);
        stack[0] = static_cast<uint8_t>(first_byte);
        word = first_byte;
        return 1;
    }
    if (static_cast<Count>(code) > last_code) {
        first_byte = undefined_first;
        stack[0] = undefined_byte;
        word = undefined_byte;
        return 1;
    }
    int16_t x = static_cast<int16_t>(code);  // link being followed, a slot
    Count depth = 0;
    uint64_t w = 0;
    // A chain that comes back to a slot it has passed loops. The slot it
    // is compared with moves on at every power of two of the steps (Brent's
    // cycle finding), so that a loop shows after at most twice as many
    // steps as the chain has slots, every one of them walked (and aged),
    // instead of after all 7,935.
    int16_t mark = x;
    Count lap = 1, since = 0;
    do {
        uint8_t c = s->suffix[x];
        s->age[x] = age_used;
        stack[depth++] = c;
        w = w << 8 | c;
        x = s->prefix[x];
        if (x == mark) [[unlikely]] {
            depth = max_slot;
            break;
        }
        if (++since == lap) [[unlikely]] {
            mark = x;
            lap = static_cast<Count>(lap * 2);
            since = 0;
        }
    } while (static_cast<uint16_t>(x - 1) < max_slot && depth < max_slot);
    if (x <= 0) {
        first_byte = static_cast<uint8_t>(~x);
    } else if (static_cast<uint16_t>(x) > max_slot) {
        first_byte = undefined_first;  // a link outside the tables
    } else {
        depth = 0;  // a chain that loops
        w = 0;
        first_byte = undefined_first;
    }
    stack[depth++] = static_cast<uint8_t>(first_byte);
    word = w << 8 | static_cast<uint8_t>(first_byte);
    return depth;
}

// Takes bytes from the top of the stack through the run-length layer into
// the room, a run waiting in run_left first. Gives resume_code once the
// stack is empty and no run is left (the dictionary update follows, whether
// or not room remains), resume_run when the room filled inside a run, and
// resume_stack when it filled with bytes left on the stack.
template <class Count>
[[gnu::always_inline]] inline uint16_t take_stack(platform::state_ptr<const uint8_t> stack, Count& depth,
                                                  platform::OutputBlock& out_next,
                                                  platform::OutputBlock out_end, Count& run_pending,
                                                  Count& run_left, Count& last_byte) {
    for (;;) {
        if (run_left != 0) {
            Count room = static_cast<Count>(out_end - out_next);
            Count n = run_left < room ? run_left : room;
            run_left = static_cast<Count>(run_left - n);
            while (n-- != 0) *out_next++ = static_cast<uint8_t>(last_byte);
            if (run_left != 0) return resume_run;
        }
        if (depth == 0) return resume_code;
        if (out_next == out_end) return resume_stack;
        if (run_pending) {
            uint8_t n = stack[--depth];
            run_pending = 0;
            if (n == run_count_literal) {
                *out_next++ = run_marker;
            } else {
                run_left = static_cast<Count>(n - 1);
            }
            continue;
        }
        // Plain bytes, as many as the room takes, up to a marker.
        Count room = static_cast<Count>(out_end - out_next);
        Count stop = depth > room ? static_cast<Count>(depth - room) : 0;
        Count top = depth;
        while (depth > stop && stack[depth - 1] != run_marker) *out_next++ = stack[--depth];
        if (depth != top) last_byte = stack[depth];
        if (depth > stop) {
            --depth;  // the marker
            run_pending = 1;
        }
    }
}

// The reuse scan, once the dictionary is full: from scan_pos + 1 upward,
// wrapping from 7,935 to 1, the first slot of lowest age is chosen and every
// slot visited ages by one (0 becoming 255); the scan stops after a slot
// whose age becomes 0, or after a full cycle back to scan_pos, and scan_pos
// becomes the slot where it stopped. Gives the chosen slot, its age already
// set to 2 for the entry it is about to hold. Slot by slot, as the format
// says it; the fast loop takes most scans a word of ages at a time and
// comes here for the rest.
template <class Count>
[[gnu::always_inline]] inline Count scan_slots(platform::state_ptr<uint8_t> age, Count& scan_pos) {
    Count lowest = age_above_all;
    Count slot = 0;
    Count k = scan_pos;
    for (;;) {
        k = k == max_slot ? 1 : static_cast<Count>(k + 1);
        uint8_t a = age[k];
        if (a < lowest) {
            lowest = a;
            slot = k;
        }
        a = static_cast<uint8_t>(a - 1);
        age[k] = a;
        if (a == 0 || k == scan_pos) break;
    }
    scan_pos = k;
    age[slot] = age_new;
    return slot;
}

}  // namespace method10
