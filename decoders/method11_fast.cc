// Method 11: the fast loop. Whole symbols (two literals at once where both
// codes fit) found by a lookup of fast_bits bits in a table derived from the
// code tree, input read eight bytes at a time into a wide bit buffer, beside
// the careful step of method11.cc, which does everything one bit at a time.
//
// Owns: the lookup table behind the documented state (method11_state.h).
// Relies on: being entered at the start of a symbol, after the code table,
// with the lookup table built from it. Guarantees: the bytes, the counts and
// the state of the careful path; no read outside the input or the state
// block, no write outside the room.
//
// The careful path's bit count. The loop keeps `vc`, the bit_count that the
// careful path would have at the same point: a walk that runs out of bits
// loads 16, so after n bits of codes vc becomes (vc - n) mod 16, and the
// distance fields add 8 where the careful path would load a byte. vc stays
// below 16, and the bits really held (nb) never fall below it: nb - vc is a
// multiple of 8, the bytes read ahead. On leaving, the loop gives those
// bytes back and hands over exactly the state the careful path would have
// reached. Why this matters: the bytes taken, where a step stops and what it
// keeps must not depend on which path decoded a symbol; the split tests
// compare both.
//
// Margins, all derived below from the format's limits:
// - input: before every symbol, and before a walk step tops up, fast_input
//   bytes beyond those read ahead, which is what a top-up reads; so every
//   load of the careful path that the loop stands for finds its bytes too.
// - bits: a top-up leaves at least top_up_bits; a symbol found by one lookup
//   and its distance need at most fast_bits + distance_bits of them, so one
//   top-up per symbol is enough. A walk past fast_bits tops up whenever fewer
//   bits are left than a walk step and a distance take.
// - room: the same tests as the careful path, per symbol (a literal stops
//   the loop when it fills the room, a match waits for more room than its
//   length); a pair of literals writes its second byte only where one more
//   byte of room is left; a match moves copy_block bytes at a time only
//   where match_overrun bytes of room are left behind it.
#include "decoders/method11_fast.h"

#include "decoders/method11_state.h"
#include "decoders/method11_steps.h"
#include "decoders/method11_tables.h"

namespace method11 {

namespace {

using platform::input_ptr;
using platform::state_ptr;

constexpr uint16_t fast_mask = fast_size - 1;

// One top-up reads fast_input bytes into the wide buffer behind the bits it
// holds, whole bytes only, and so leaves at least top_up_bits bits.
constexpr uint16_t top_up_bits = 8 * fast_input - 7;
// Bits a match's distance takes behind its code: the distance code (its
// lookup reads distance_lookup_bits, no code word is longer) and at most
// max_low_bits low bits.
constexpr uint16_t distance_bits = distance_lookup_bits + max_low_bits;
static_assert(fast_bits + distance_bits <= top_up_bits, "one top-up holds a looked-up symbol and its distance");
// A walk step takes one bit; with fewer bits left than it and a distance
// need, it tops up first. Then nb stays at distance_bits or more, above
// the careful path's bit count (below 16), as the give-back needs.
constexpr uint16_t walk_top_up_below = 1 + distance_bits;
static_assert(walk_top_up_below - 1 >= 15, "the bits held stay at or above the careful path's bit count");

inline uint64_t load_le64(input_ptr<const uint8_t> p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
           static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
           static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}
static_assert(fast_input == 8, "load_le64 reads one top-up");

inline uint32_t fast_get(state_ptr<const uint32_t> fast, uint16_t i) { return fast[i]; }
inline void fast_put(state_ptr<uint32_t> fast, uint16_t i, uint32_t e) { fast[i] = e; }

// An entry for one symbol (or node, or fault) after `length` bits.
inline uint32_t fast_single(uint32_t kind, uint16_t value, uint16_t length) {
    return kind | static_cast<uint32_t>(value) << fast_value_shift | static_cast<uint32_t>(length) << 4 | length;
}

// Writes e into every entry of the lookup table whose low `depth` bits are
// `code`.
void fill_fast(state_ptr<uint32_t> fast, uint16_t code, uint16_t depth, uint32_t e) {
    for (uint16_t i = code; i < fast_size; i = static_cast<uint16_t>(i + (1u << depth))) fast_put(fast, i, e);
}

// Follows every path of up to fast_bits bits from the pair at `node`,
// reached after `depth` bits spelling `code`. The tree may be damaged (even
// cyclic); the depth limit bounds the work to 2^(fast_bits+1) visits.
void build_fast_from(state_ptr<uint32_t> fast, state_ptr<const uint16_t> table, uint16_t table_size,
                     uint16_t node, uint16_t depth, uint16_t code) {
    for (uint16_t b = 0; b < 2; ++b) {
        uint16_t index = static_cast<uint16_t>(node + b);
        uint16_t c = static_cast<uint16_t>(code | b << depth);
        uint16_t d = static_cast<uint16_t>(depth + 1);
        if (index >= table_size) {
            fill_fast(fast, c, d, fast_single(fast_kind_fault, 0, d));
            continue;
        }
        uint16_t e = table[index];
        if (e & leaf_flag) {
            uint16_t symbol = static_cast<uint16_t>(e & leaf_symbol_mask);
            if (symbol > fast_value_max) symbol = fast_value_max;
            fill_fast(fast, c, d, fast_single(fast_kind_leaf, symbol, d));
        } else if (d == fast_bits) {
            fast_put(fast, c, fast_single(fast_kind_node, e, fast_bits));
        } else {
            build_fast_from(fast, table, table_size, e, d, c);
        }
    }
}

// Where the bits of an entry hold a literal and, behind it, a whole second
// literal, the entry takes both. Entry i >> n starts with the bits behind a
// first code of n bits; its first symbol is known if its code fits in the
// fast_bits - n bits that are real. Going upwards, entry i >> n (never above
// i) has only had its second-literal fields changed.
void pair_literals(state_ptr<uint32_t> fast) {
    for (uint16_t i = 0; i < fast_size; ++i) {
        uint32_t e = fast_get(fast, i);
        if (e >= fast_literal_limit) continue;
        uint16_t n = static_cast<uint16_t>(e & 15u);
        if (n >= fast_bits) continue;
        uint32_t next = fast_get(fast, static_cast<uint16_t>(i >> n));
        uint16_t m = static_cast<uint16_t>((next >> 4) & 15u);
        if (next >= fast_literal_limit || n + m > fast_bits) continue;
        e = (e & ~static_cast<uint32_t>(0xFF0Fu)) | ((next >> fast_value_shift) & 0xFFu) << 8 | (n + m);
        fast_put(fast, i, e);
    }
}

}  // namespace

void build_lookup(platform::StateBlock state, uint16_t table_size) {
    state_ptr<uint32_t> fast = platform::far_cast<Method11Derived>(state + derived_offset)->fast;
    state_ptr<const uint16_t> table = platform::far_cast<Method11State>(state)->code_table;
    build_fast_from(fast, table, table_size, static_cast<uint16_t>(table_size - 2), 0, 0);
    pair_literals(fast);
}

FastExit fast_symbols(input_ptr<const uint8_t> input, uint16_t have, platform::OutputBlock output, uint16_t room,
                      platform::StateBlock state, uint16_t table_size, uint32_t position, Cursor& c, uint16_t& node,
                      uint16_t& match_length) {
    state_ptr<const uint16_t> const table = platform::far_cast<Method11State>(state)->code_table;
    state_ptr<const uint32_t> const fast = platform::far_cast<Method11Derived>(state + derived_offset)->fast;
    platform::StateBlock const window = state;   // the window is the first field

    uint64_t h = c.hold;         // wide bit buffer; low nb bits valid
    uint16_t nb = c.bits;        // bits valid in h
    uint16_t vc = c.bits;        // bit_count of the careful path
    input_ptr<const uint8_t> const in_first = input;
    input_ptr<const uint8_t> const in_end = in_first + have;
    input_ptr<const uint8_t> in_next = in_first + c.in;   // next byte to read into h
    uint16_t out = c.out;        // bytes written
    // node and match_length are handed back only where the loop stops with
    // them (at a walk, before a match): kept in locals that the other stops
    // leave behind, they need no register from one symbol to the next.
    uint16_t at;                 // pair a walk has reached
    uint16_t length;             // match_length
    FastExit why;

    for (;;) {
        if (in_end - in_next < fast_input) {
            why = fast_symbol;
            break;
        }
        h |= load_le64(in_next) << nb;
        in_next += (63u - nb) >> 3;
        nb = static_cast<uint16_t>(nb | 56u);
        uint32_t e = fast_get(fast, static_cast<uint16_t>(h & fast_mask));
        if (e < fast_literal_limit) {
            // One literal, or two when the room takes both.
            uint16_t n = static_cast<uint16_t>(e & 15u);
            uint16_t n1 = static_cast<uint16_t>((e >> 4) & 15u);
            output[out] = static_cast<uint8_t>(e >> fast_value_shift);
            out = static_cast<uint16_t>(out + 1);
            if (out != room) {
                // The second byte is written whether or not the entry
                // holds one (room is there); it counts only if it does.
                output[out] = static_cast<uint8_t>(e >> 8);
                bool two = n != n1;
                out = static_cast<uint16_t>(out + two);
                n1 = two ? n : n1;
            }
            h >>= n1;
            nb = static_cast<uint16_t>(nb - n1);
            vc = static_cast<uint16_t>((vc - n1) & 15u);   // two-byte loads when vc runs out
            if (out == room) {
                why = fast_symbol;
                break;
            }
            continue;
        }
        uint16_t n = static_cast<uint16_t>(e & 15u);
        h >>= n;
        nb = static_cast<uint16_t>(nb - n);
        vc = static_cast<uint16_t>((vc - n) & 15u);
        uint16_t symbol;
        if ((e & fast_kind_mask) == fast_kind_leaf) {
            symbol = static_cast<uint16_t>((e >> fast_value_shift) & fast_value_max);
        } else if ((e & fast_kind_mask) == fast_kind_node) {
            // A code longer than fast_bits: walk on bit by bit.
            at = static_cast<uint16_t>((e >> fast_value_shift) & fast_value_max);
            for (;;) {
                if (nb < walk_top_up_below) {
                    if (in_end - in_next < fast_input) {
                        why = fast_walk;
                        node = at;
                        goto leave;
                    }
                    h |= load_le64(in_next) << nb;
                    in_next += (63u - nb) >> 3;
                    nb = static_cast<uint16_t>(nb | 56u);
                }
                uint16_t index = static_cast<uint16_t>(at + (h & 1u));
                h >>= 1;
                --nb;
                vc = static_cast<uint16_t>((vc - 1u) & 15u);
                if (index >= table_size) {
                    why = fast_damaged;
                    goto leave;
                }
                uint16_t t = table[index];
                if (t & leaf_flag) {
                    symbol = static_cast<uint16_t>(t & leaf_symbol_mask);
                    break;
                }
                at = t;
            }
            if (symbol < end_symbol) {
                output[out++] = static_cast<uint8_t>(symbol);
                if (out == room) {
                    why = fast_symbol;
                    break;
                }
                continue;
            }
        } else {
            why = fast_damaged;   // the walk would read past the table
            break;
        }
        if (symbol == end_symbol || symbol > last_symbol) {
            why = fast_damaged;
            break;
        }
        length = static_cast<uint16_t>(symbol - match_length_bias);
        if (vc < 8) vc = static_cast<uint16_t>(vc + 8);
        if (room - out <= length) {
            why = fast_match_room;
            match_length = length;
            break;
        }
        uint16_t dh = distance_code_lookup[h & 0xFFu];
        uint16_t dl = distance_code_lengths[dh];
        h >>= dl;
        nb = static_cast<uint16_t>(nb - dl);
        vc = static_cast<uint16_t>(vc - dl);
        uint16_t lb = low_bits_at(position + out);
        if (vc < lb) vc = static_cast<uint16_t>(vc + 8);
        uint16_t low = static_cast<uint16_t>(h & ((1u << lb) - 1u));
        h >>= lb;
        nb = static_cast<uint16_t>(nb - lb);
        vc = static_cast<uint16_t>(vc - lb);
        uint16_t distance = static_cast<uint16_t>((dh << lb) + low + 1u);
        copy_match(output, out, distance, length, window, room - out >= length + match_overrun);
        out = static_cast<uint16_t>(out + length);
    }

leave:
    // The hand-over: the bytes read ahead of the careful path go back; node
    // and match_length went back where the loop stopped with them.
    c.in = static_cast<uint16_t>(in_next - in_first - ((nb - vc) >> 3));
    c.out = out;
    c.hold = vc == 0 ? 0 : h & (~static_cast<uint64_t>(0) >> (64 - vc));
    c.bits = vc;
    return why;
}

}  // namespace method11
