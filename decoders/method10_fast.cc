// Method 10: the fast loop. Whole codes one after another, under entry
// assumptions tested before each code, beside the careful step of
// method10.cc, which it leaves in the state the careful path would have
// reached after the same codes.
//
// Owns: the length hints in the idle decode stack, and nothing else. Relies
// on: being entered at resume_code after the entry's first code, with no
// byte on the stack and no run left. Guarantees: the bytes, the tables and
// the fields of the careful path; every table access inside its table,
// whatever the block holds.
//
// Speed: between codes no byte of decode_stack is waiting to be written, and
// the fast loop keeps there, per slot, the length of the slot's string when
// it was last known (0 = not known): entered as its prefix's length plus
// one, corrected whenever a walk finds otherwise. A walk counted by that
// length ends on its count rather than on its links, so the processor can
// go on to the next code before the loads of this chain are back. The
// lengths are only hints: a reuse changes the strings of the slots whose
// chains pass through the reused one, the careful path stacks strings over
// them, the block may hold anything. Every counted walk tests each link
// before following it and the last one for a literal, and a walk that finds
// another length is taken again as a plain one; setting an age to 4 twice is
// setting it once, so the bytes, the tables and the fields are those of a
// plain walk.
#include "decoders/method10_fast.h"

#include "decoders/method10_format.h"
#include "decoders/method10_steps.h"

namespace method10 {
namespace {

using platform::far_cast;
using platform::input_ptr;
using platform::output_ptr;
using platform::state_ptr;

// Eight bytes at any offset of a block, as one little-endian word. The fast
// paths move and test the bytes of a string, or the ages of eight slots, a
// word at a time instead of a byte at a time; they give the same bytes.
struct [[gnu::packed]] Bytes8 {
    uint64_t v;
};
template <class Bytes>
inline uint64_t get8(Bytes at) { return far_cast<const Bytes8>(at)->v; }
template <class Bytes>
inline void put8(Bytes at, uint64_t v) { far_cast<Bytes8>(at)->v = v; }

// Offsets of the tables in the block, for the word accesses. A word read
// that ends at the stack bottom starts inside the fields.
constexpr uint16_t stack_at = __builtin_offsetof(Method10State, decode_stack);
constexpr uint16_t age_at = __builtin_offsetof(Method10State, age);
static_assert(stack_at >= sizeof(Bytes8) - 1);

constexpr uint64_t every_byte = 0x0101010101010101u;  // 1 in each byte
constexpr uint64_t high_bits = 0x8080808080808080u;   // top bit of each byte
constexpr uint64_t all_markers = every_byte * run_marker;

// The eight bytes of w in the other order, written out rather than as the
// compiler's byte-swap builtin, which the core does not use: GCC turns this
// form into the one instruction on the host.
constexpr uint64_t reverse_bytes(uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFu);
    v = ((v & 0x0000FFFF0000FFFFu) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFu);
    return (v << 32) | (v >> 32);
}
static_assert(reverse_bytes(0x0102030405060708u) == 0x0807060504030201u);

// The top bit set in the lowest byte of w that is 0, perhaps also in bytes
// above it (a borrow may set them), and nowhere if no byte is 0. Its users
// ask only whether a byte is 0 and which is the lowest: both exact.
constexpr uint64_t zero_byte_flags(uint64_t w) { return (w - every_byte) & ~w & high_bits; }
// Each byte of w less one, 0 becoming 255, without borrows between bytes.
constexpr uint64_t each_less_one(uint64_t w) { return ((w | high_bits) - every_byte) ^ (~w & high_bits); }
static_assert((zero_byte_flags(0x1100220033000044u) & (0 - zero_byte_flags(0x1100220033000044u))) == 0x8000u);
static_assert(zero_byte_flags(0x0101010101010101u) == 0);
static_assert(each_less_one(0x0002000100FF8000u) == 0xFF01FF00FFFE7FFFu);

// Index of the lowest byte of w with its top bit set (w != 0). A 16-bit
// build takes it in halves, so that it needs no helper routine.
inline uint16_t first_byte_set(uint64_t w) {
    if constexpr (sizeof(void*) >= 8) {
        return static_cast<uint16_t>(__builtin_ctzll(w) >> 3);
    } else {
        uint32_t low = static_cast<uint32_t>(w);
        return static_cast<uint16_t>(low != 0 ? __builtin_ctz(low) >> 3
                                              : 4 + (__builtin_ctz(static_cast<uint32_t>(w >> 32)) >> 3));
    }
}

// The reuse scan of scan_slots, most of the time a word of eight ages at a
// time.
//
// Most scans stop within a few slots, at the first slot of age 1; every
// slot before it has age 0 or at least 2, so the chosen slot is the first
// of age 0 before it, or else the stopping slot. When the stop lies within
// the next scan_words words of eight slots, below the wrap, the scan goes a
// word at a time: the words before the stop's are visited whole. Otherwise
// (a long scan, the wrap, a full cycle) it goes a slot at a time.
constexpr uint16_t scan_words = 4;

template <class Count>
inline Count slot_by_slot(state_ptr<uint8_t> age, Count& scan_pos) {
    const Reuse<Count> r = scan_slots(age, scan_pos);
    scan_pos = r.scan_pos;
    return r.slot;
}

template <class Count>
[[gnu::always_inline]] inline Count reuse_slot(platform::StateBlock state, Count& scan_pos) {
    state_ptr<uint8_t> const age = far_cast<Method10State>(state)->age;
    Count k = static_cast<Count>(scan_pos + 1);
    if (k + 8 * scan_words - 1 <= max_slot) [[likely]] {
        platform::StateBlock at = state + static_cast<uint16_t>(age_at + k);
        uint64_t w = get8(at);
        uint64_t ones = zero_byte_flags(w ^ every_byte);  // where the ages are 1
        if (ones != 0) [[likely]] {
            // Ages of 0 arise only where a scan stopped after choosing an
            // earlier slot of age 0, so from a block that decoder_init
            // prepared there are none: then the stop is the chosen slot,
            // the slots before it lose one (none wraps) and its age goes
            // from 1 to the new entry's 2, all in one word.
            uint64_t unit = (ones & (0 - ones)) >> 7;  // 1 in the stop's byte
            uint64_t before = unit - 1;                // bytes below it
            static_assert(age_new == 2);
            if ((zero_byte_flags(w) & before) == 0) [[likely]] {
                put8(at, w + unit - (every_byte & before));
                scan_pos = static_cast<Count>(k + first_byte_set(unit << 7));
                return scan_pos;
            }
        }
        Count slot = 0;
        if (ones == 0) [[unlikely]] {
            // The stop lies further on: the words before its word are
            // visited whole.
            Count n = 1;
            while ((ones = zero_byte_flags(get8(at + static_cast<uint16_t>(8 * n)) ^ every_byte)) == 0) {
                if (++n == scan_words) return slot_by_slot(age, scan_pos);
            }
            for (; n > 0; --n, k = static_cast<Count>(k + 8), at = at + 8) {
                uint64_t v = get8(at);
                uint64_t zeros = zero_byte_flags(v);
                if (slot == 0 && zeros != 0) slot = static_cast<Count>(k + first_byte_set(zeros));
                put8(at, each_less_one(v));
            }
            w = get8(at);
        }
        uint64_t stop_bit = ones & (0 - ones);  // top bit of the stop's byte
        uint64_t visited = (stop_bit << 1) - 1; // bytes up to the stop's
        uint64_t before = (stop_bit >> 7) - 1;  // bytes below the stop's
        if (slot == 0) slot = static_cast<Count>(k + first_byte_set((zero_byte_flags(w) & before) | stop_bit));
        put8(at, (each_less_one(w) & visited) | (w & ~visited));
        scan_pos = static_cast<Count>(k + first_byte_set(stop_bit));
        age[slot] = age_new;
        return slot;
    }
    return slot_by_slot(age, scan_pos);
}

// Walks code's chain (code a slot 1 .. 7,935) for exactly want bytes,
// writing them at out[0 .. want - 1], and sets the ages along it. The count
// ends the walk rather than the links, so that the next code's work need not
// wait for the last load of this chain; each link is still tested before it
// is followed, so the walk never leaves the tables and sets only the ages a
// full walk would set. Gives want, with first_byte set, when the chain ends
// in a literal after exactly want bytes and holds no marker; 1 when it does
// and holds a marker; 0 when its length is not want.
template <class Code, class Count>
[[gnu::always_inline]] inline Count counted_walk(state_ptr<Method10State> s, Code code, Count want,
                                                 output_ptr<uint8_t> out, Count& first_byte) {
    // The links at the machine's width, so that a link loads straight into
    // the index of the next step; a marker among the bytes sets the top bit
    // of marks (0x90 ^ 0x90, less one).
    intptr_t x = static_cast<int16_t>(code);
    Count n = want - 1;
    uint32_t marks = 0;
    for (;;) {
        uint32_t c = s->suffix[x];
        s->age[x] = age_used;
        out[n] = static_cast<uint8_t>(c);
        marks |= (c ^ run_marker) - 1;
        x = s->prefix[x];
        if (--n == 0) break;
        if (static_cast<uint32_t>(x - 1) >= max_slot) [[unlikely]] return 0;
    }
    if (x >= 0) [[unlikely]] return 0;
    uint32_t first = static_cast<uint8_t>(~x);
    out[0] = static_cast<uint8_t>(first);
    marks |= (first ^ run_marker) - 1;
    if ((marks >> 31) != 0) [[unlikely]] return 1;
    first_byte = first;
    return want;
}

// The entry assumptions, tested before each code. Input: the longest code
// in bits, flag included, must fit what one top-up of hold by an eight-byte
// word leaves (56 bits or more), so fast_input bytes offered let the loop
// read a code without testing for the end of the input.
constexpr uint16_t longest_code = 1 + max_code_bits;
constexpr uint16_t fast_input = sizeof(Bytes8);
static_assert(longest_code <= 8 * fast_input - 7, "a top-up to 56 bits or more holds the longest code");
// Room: a string of up to eight bytes goes out as one eight-byte word; a
// longer one needs its length and seven more, tested after the expansion.
constexpr uint16_t fast_room = sizeof(Bytes8);
// Longest length a hint holds; longer strings are not known (0).
constexpr uint16_t max_hint = 255;

// Why fast_codes gave back control, beyond fast_loop's reasons: the layout
// changed (width_limit already that of the other), or the dictionary became
// full; fast_loop then goes on in the loop for the new case.
constexpr uint16_t fast_switch = fast_end_code + 1;

// What slow_string gives back to the fast loop: its locals after the string.
struct SlowString {
    output_ptr<uint8_t> out_next;
    uint16_t len;
    uint16_t depth;
    uint16_t first_byte;
    uint16_t run_pending;
    uint16_t run_left;
    uint16_t last_byte;
    uint16_t room_full;
};

// The fast loop's strings that its counted walk does not take: literals
// that are markers or follow one, undefined codes, strings with a marker or
// a pending count, and strings whose hint does not hold or does not fit.
// On the stack; without a marker the string goes out eight bytes at a time:
// its first eight from word, the rest from the stack, reversed (the last
// word of a long string reads below it, inside the block, and writes past
// it, inside the room). From the first word with a marker on, and for a
// pending count, the bytes go through the run-length layer one by one; a
// string that does not fit the room is left there to the careful path
// (room_full). Out of line, and given its inputs as values: inlined, its
// locals took registers that the fast loop's common codes then lacked.
template <class Count, class Code>
[[gnu::noinline]] SlowString slow_string(platform::StateBlock state, Code cur_code, Count last_code,
                                         output_ptr<uint8_t> out_next, output_ptr<uint8_t> out_end, Count run_pending,
                                         Count last_byte) {
    state_ptr<Method10State> const s = far_cast<Method10State>(state);
    Count room = static_cast<Count>(out_end - out_next);
    Count first_byte = 0;
    Count run_left = 0;
    uint64_t word;
    Count depth = expand(s, cur_code, last_code, first_byte, word);
    Count len = depth;
    if (run_pending == 0 && (depth <= 8 || depth + 7 <= room) &&
        zero_byte_flags(word ^ all_markers) == 0) [[likely]] {  // above a short string word holds 0s
        put8(out_next, word);
        Count done = 8;
        for (; done < depth; done += 8) {
            uint64_t w = reverse_bytes(get8(state + static_cast<uint16_t>(stack_at + depth - done - 8)));
            if (zero_byte_flags(w ^ all_markers) != 0) break;
            put8(out_next + done, w);
        }
        done = done < depth ? done : depth;
        out_next += done;
        depth -= done;
        last_byte = s->decode_stack[depth];
    }
    uint16_t full = 0;
    if (depth != 0 && take_stack(state_ptr<const uint8_t>(s->decode_stack), depth, out_next, out_end, run_pending,
                                 run_left, last_byte) != resume_code) {
        full = 1;
    } else if (cur_code > 0 && static_cast<Count>(cur_code) <= last_code) {
        s->decode_stack[cur_code] = static_cast<uint8_t>(len <= max_hint ? len : 0);
    }
    return SlowString{out_next,
                      static_cast<uint16_t>(len),
                      static_cast<uint16_t>(depth),
                      static_cast<uint16_t>(first_byte),
                      static_cast<uint16_t>(run_pending),
                      static_cast<uint16_t>(run_left),
                      static_cast<uint16_t>(last_byte),
                      full};
}

// The fast loop for one layout and with the dictionary either filling or
// full (then code_bits is 13 and last_code 7,935). hold is topped up by one
// word: its bits above the count are those of the next bytes, not yet
// counted, so a later pull sets them again to the same values. A slot's
// string goes out by a walk counted by its length hint, a plain literal
// straight from its code; the other strings go through slow_string. A
// string or run that fills the room is left to the careful path.
// Kept out of line: its registers are then its own, not those of the whole
// step; and aligned, so that its loops lie alike in every program that
// links it (the walk is short and sensitive to where its branches fall).
template <bool Flagged, bool Full>
[[gnu::noinline, gnu::aligned(64)]] uint16_t fast_codes(platform::StateBlock state, Method10Fields& f, Cursor& c) {
    // The hot locals are of the machine's own width: no 16-bit wrapping is
    // needed, since every value stays within its field's range.
    using Count = uint_fast16_t;
    using Code = int_fast16_t;
    state_ptr<Method10State> const s = far_cast<Method10State>(state);
    input_ptr<const uint8_t> in_next = c.in_next;
    input_ptr<const uint8_t> const in_end = c.in_end;
    output_ptr<uint8_t> out_next = c.out_next;
    output_ptr<uint8_t> const out_end = c.out_end;
    uint64_t hold = c.hold;
    Count bits = c.bits;
    Count code_bits = Full ? max_code_bits : f.code_bits;
    Count width_limit = f.width_limit;
    Count last_code = Full ? max_slot : f.last_code;
    Code cur_code = f.cur_code;
    Code prev_code = f.prev_code;
    Count first_byte = f.first_byte;
    Count depth = 0;
    Count scan_pos = f.scan_pos;
    // The history position and count in one register: the count times
    // 1,024 plus the position (below 500), up to 512,000.
    uint_fast32_t history = static_cast<uint_fast32_t>(f.dict_count) << 10 | f.history_pos;
    // last_byte is wanted only by the run-length layer and on the way out:
    // it waits in f.last_byte, not in a register.
    Count run_pending = f.run_pending;
    Count run_left = 0;
    uint16_t why;

    for (;;) {
        if (in_end - in_next < fast_input || out_end - out_next < fast_room) [[unlikely]] {
            why = fast_stopped;
            break;
        }
        hold |= get8(in_next) << bits;
        in_next += (63 - bits) >> 3;
        bits |= 56;
        if constexpr (Flagged) {
            Count flag = static_cast<Count>(hold & 1);
            Count n = flag ? code_bits : literal_bits;
            Code v = static_cast<Code>((hold >> 1) & ((uint32_t{1} << n) - 1));
            hold >>= n + 1;
            bits -= n + 1;
            cur_code = flag ? v : -1 - v;
        } else {
            Code v = static_cast<Code>(hold & ((uint32_t{1} << code_bits) - 1));
            hold >>= code_bits;
            bits -= code_bits;
            cur_code = v - offset_bias;
        }
        if (cur_code == 0) [[unlikely]] {
            why = fast_end_code;
            break;
        }
        // The next code's length hint is asked for now, while this code's
        // string goes out; a literal asks for a slot's in vain, and no harm
        // (every value the bits can give lies inside the block).
        {
            Count next;
            if constexpr (Flagged) {
                next = static_cast<Count>((hold >> 1) & ((uint32_t{1} << code_bits) - 1));
            } else {
                next = static_cast<Count>((hold & ((uint32_t{1} << code_bits) - 1)) - offset_bias) & 0x1FFF;
            }
            __builtin_prefetch(state + static_cast<uint16_t>(stack_at + next));
        }

        // A slot's string goes out by a walk of as many steps as its length
        // hint says, straight into the room, last byte first. A hint that no
        // longer holds (a reuse changed the chain since) sends the code to
        // slow_string, which sets the same ages again and puts the length
        // it finds in the hint.
        Count len = 0;
        Count room = static_cast<Count>(out_end - out_next);
        if (run_pending == 0 && cur_code > 0 && static_cast<Count>(cur_code) <= last_code) {
            Count want = s->decode_stack[cur_code];
            Count got = want >= 2 && want <= room ? counted_walk(s, cur_code, want, out_next, first_byte) : 0;
            if (got > 1) [[likely]] {
                f.last_byte = s->suffix[cur_code];
                out_next += got;
                len = got;
            }
        }
        if (len == 0) {
            // A third of the codes of a program file are literals.
            Count literal = static_cast<uint8_t>(~cur_code);
            if (cur_code < 0 && run_pending == 0 && literal != run_marker) {
                *out_next++ = static_cast<uint8_t>(literal);
                first_byte = literal;
                f.last_byte = static_cast<uint16_t>(literal);
                len = 1;
            } else {
                SlowString r = slow_string<Count, Code>(state, cur_code, last_code, out_next, out_end, run_pending,
                                                        Count{f.last_byte});
                out_next = r.out_next;
                len = r.len;
                first_byte = r.first_byte;
                run_pending = r.run_pending;
                f.last_byte = r.last_byte;
                if (r.room_full) [[unlikely]] {
                    depth = r.depth;
                    run_left = r.run_left;
                    why = fast_expanded;
                    break;
                }
            }
        }

        // The dictionary update. A layout switch takes effect at once for
        // the width test of this update, and ends the loop after it.
        bool switched;
        {
            uint_fast32_t pos = history & 1023;
            uint_fast32_t is_dict = cur_code > 0 ? 1 : 0;
            uint_fast32_t was_dict = s->history[pos] == 1 ? 1 : 0;
            s->history[pos] = static_cast<uint8_t>(is_dict);
            history = history + (is_dict << 10) - (was_dict << 10);
            history = pos == history_size - 1 ? history - pos : history + 1;
            switched = (history < (uint_fast32_t{offset_threshold} << 10)) != Flagged;
        }
        if (!Full && switched) [[unlikely]] width_limit = width_limit_for(!Flagged, static_cast<uint8_t>(code_bits));
        Count slot;
        if constexpr (Full) {
            slot = reuse_slot(state, scan_pos);
        } else {
            slot = ++last_code;
            if (last_code >= width_limit) {
                ++code_bits;
                width_limit = width_limit_for(switched ? !Flagged : Flagged, static_cast<uint8_t>(code_bits));
            }
            s->age[slot] = age_new;
        }
        s->prefix[slot] = static_cast<int16_t>(prev_code);
        s->suffix[slot] = static_cast<uint8_t>(first_byte);
        {
            // The new slot's hint: one more than prev_code's, which its walk
            // or the stack has just confirmed or corrected (0 = not known,
            // and a literal is 1 byte long). Read back rather than carried,
            // to spare a register; a hint that is wrong costs only a walk.
            Count prev_len = prev_code < 0                                ? 1
                             : static_cast<Count>(prev_code) <= last_code ? s->decode_stack[prev_code]
                                                                          : 0;
            s->decode_stack[slot] = static_cast<uint8_t>(prev_len - 1 < max_hint - 1 ? prev_len + 1 : 0);
        }
        prev_code = cur_code;
        if (switched || (!Full && last_code == max_slot)) [[unlikely]] {
            if (Full && switched) width_limit = width_limit_for(!Flagged, static_cast<uint8_t>(code_bits));
            why = fast_switch;
            break;
        }
    }

    // The hand-over: the cursors, the bit reader and the fields this loop
    // kept in locals go back to the step.
    c.in_next = in_next;
    c.out_next = out_next;
    c.hold = hold;
    c.bits = static_cast<uint16_t>(bits);
    f.code_bits = static_cast<uint8_t>(code_bits);
    f.width_limit = static_cast<uint16_t>(width_limit);
    if (why == fast_switch) f.flagged = history < (uint_fast32_t{offset_threshold} << 10) ? 1 : 0;
    f.last_code = static_cast<uint16_t>(last_code);
    f.cur_code = static_cast<int16_t>(cur_code);
    f.prev_code = static_cast<int16_t>(prev_code);
    f.first_byte = static_cast<uint16_t>(first_byte);
    f.stack_depth = static_cast<uint16_t>(depth);
    f.scan_pos = static_cast<uint16_t>(scan_pos);
    f.history_pos = static_cast<uint16_t>(history & 1023);
    f.dict_count = static_cast<int16_t>(history >> 10);
    f.run_pending = static_cast<uint16_t>(run_pending);
    f.run_left = static_cast<uint16_t>(run_left);
    return why;
}

}  // namespace

FastExit fast_loop(platform::StateBlock state, Method10Fields& f, Cursor& c) {
    for (;;) {
        uint16_t why;
        if (f.last_code == max_slot) {
            why = f.flagged ? fast_codes<true, true>(state, f, c) : fast_codes<false, true>(state, f, c);
        } else {
            why = f.flagged ? fast_codes<true, false>(state, f, c) : fast_codes<false, false>(state, f, c);
        }
        if (why != fast_switch) return static_cast<FastExit>(why);
    }
}

}  // namespace method10
