// Method 10: the steps that the careful path and the loops beside it share,
// so that all give the same bytes, tables and fields: a chain expanded onto
// the stack, the stack taken through the run-length layer, the reuse scan
// slot by slot, and the dictionary update. Templates over the width of the
// counts: the careful path hands them the fields of its record, the fast
// loop locals of the machine's width.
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
// set to 2 for the entry it is about to hold, and the new scan_pos. Slot by
// slot, as the format
// says it; the fast loop takes most scans a word of ages at a time and
// comes here for the rest.
//
// A scan that stops does so at the first slot of age 1; every slot before
// it has age 0 or at least 2, so the chosen slot is the first of age 0
// visited, or else the stopping slot. Only a full cycle without a slot of
// age 1 looks for the lowest age among all. Out of line, and taking and
// giving its counts as values: its loop then has the registers to itself,
// and the caller's scan_pos need not live in memory for it.
template <class Count>
struct Reuse {
    Count slot;
    Count scan_pos;
};

template <class Count>
[[gnu::noinline]] Reuse<Count> scan_slots(platform::state_ptr<uint8_t> age, Count scan_pos) {
    Count k = scan_pos;
    Count zero = 0;  // the first slot of age 0 visited
    // Two runs without a wrap inside: up to max_slot, then from 1 back to
    // scan_pos.
    Count end = max_slot;
    for (uint16_t run = 0;; ++run) {
        while (k != end) {
            ++k;
            uint8_t a = age[k];
            age[k] = static_cast<uint8_t>(a - 1);
            if (a <= 1) {
                if (a == 1) {
                    Count slot = zero != 0 ? zero : k;
                    age[slot] = age_new;
                    return Reuse<Count>{slot, k};
                }
                if (zero == 0) zero = k;
            }
        }
        if (run == 1) break;
        k = 0;
        end = scan_pos;
    }
    // A full cycle (scan_pos stays). Without a slot of age 0 the ages are
    // all one less than they were, none wrapped: the first lowest.
    Count slot = zero;
    if (slot == 0) {
        Count lowest = age_above_all;
        do {
            k = k == max_slot ? 1 : static_cast<Count>(k + 1);
            if (age[k] < lowest) {
                lowest = age[k];
                slot = k;
            }
        } while (k != scan_pos);
    }
    age[slot] = age_new;
    return Reuse<Count>{slot, scan_pos};
}

// The history ring and its count after a code; gives the layout the count
// asks for (1 = flagged). F: Method10Fields, or a loop's copy of its fields
// at another width.
template <class F>
[[gnu::always_inline]] inline uint16_t record_code(platform::state_ptr<Method10State> s, F& f) {
    uint16_t is_dict = f.cur_code > 0 ? 1 : 0;
    uint16_t was_dict = s->history[f.history_pos] == 1 ? 1 : 0;
    s->history[f.history_pos] = static_cast<uint8_t>(is_dict);
    f.dict_count = static_cast<decltype(f.dict_count)>(f.dict_count + is_dict - was_dict);
    f.history_pos = f.history_pos + 1 == history_size ? 0 : static_cast<decltype(f.history_pos)>(f.history_pos + 1);
    return f.dict_count < offset_threshold ? 1 : 0;
}

// The dictionary update after a code that is not the entry's first: the
// history and the layout it asks for, then the slot that gets prev_code and
// first_byte: the next free one (the code width grows at width_limit), or,
// with the dictionary full, the one the reuse scan picks.
template <class F>
[[gnu::always_inline]] inline void update_dictionary(platform::state_ptr<Method10State> s, F& f) {
    uint16_t want_flagged = record_code(s, f);
    if (want_flagged != f.flagged) {
        f.flagged = static_cast<decltype(f.flagged)>(want_flagged);
        f.width_limit = width_limit_for(f.flagged, static_cast<uint8_t>(f.code_bits));
    }
    decltype(f.last_code) slot;  // the slot this update fills
    if (f.last_code < max_slot) {
        slot = ++f.last_code;
        if (f.last_code >= f.width_limit) {
            ++f.code_bits;
            f.width_limit = width_limit_for(f.flagged, static_cast<uint8_t>(f.code_bits));
        }
        s->age[slot] = age_new;
    } else {
        const Reuse<decltype(f.scan_pos)> r = scan_slots(platform::state_ptr<uint8_t>(s->age), f.scan_pos);
        slot = r.slot;
        f.scan_pos = r.scan_pos;
    }
    s->prefix[slot] = static_cast<int16_t>(f.prev_code);
    s->suffix[slot] = static_cast<uint8_t>(f.first_byte);
}

}  // namespace method10
