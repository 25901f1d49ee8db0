// Method 11: the narrow loop, what the DOS programs have in place of the
// fast loop (platform/fast_loops.h). Whole symbols, each code found by one
// lookup of narrow_bits bits in a table derived from the code tree where it
// fits them, beside the careful step of method11.cc, which walks the tree a
// bit at a time.
//
// Owns: its lookup table behind the documented state (method11_state.h).
// Relies on: being entered at the start of a symbol, after the code table,
// with the lookup table built from it. Guarantees: the bytes, the counts and
// the state of the careful path; no read outside the input or the state
// block, no write outside the room.
//
// The bit reader is the careful path's own, not one that reads ahead: an
// entry of the table tells how many bits the walk of its code takes, and
// the loop loads input exactly where the careful walk would, two bytes when
// a bit is needed and none is held, so that after every symbol the bytes
// taken and the bits held are the careful path's, and a stop anywhere hands
// over nothing but them. A lookup looks at the bits held and, when they are
// fewer than narrow_bits, at the next two bytes as well (loaded only if the
// code needs them): a code of up to narrow_bits bits needs at most one load,
// since 16 bits follow the bits held. Margins: fast_input bytes before each
// symbol cover that load and the two single bytes the distance may need; a
// code longer than the lookup goes on a bit at a time, and before each of
// its loads the same margin is tested.
#include "decoders/method11_fast.h"
#include "decoders/method11_state.h"
#include "decoders/method11_steps.h"
#include "decoders/method11_tables.h"

namespace method11 {
namespace {

using platform::input_ptr;
using platform::state_ptr;

// A table entry, 16 bits: the bits the walk takes (bits 0-3: 1 to
// narrow_bits), the symbol reached, clamped to 1,023 (never valid), or the
// pair a walk reaches after narrow_bits bits without a leaf (bits 4-13), and
// the kind (bits 14-15).
constexpr uint16_t narrow_bits = 10;
constexpr uint16_t narrow_size = 1u << narrow_bits;
constexpr uint16_t kind_leaf = 0u << 14;
constexpr uint16_t kind_node = 1u << 14;
constexpr uint16_t kind_fault = 2u << 14;  // the walk would read past the table
constexpr uint16_t kind_mask = 3u << 14;
constexpr uint16_t value_max = 1023;
static_assert(max_table_size <= value_max, "a pair index fits an entry");
static_assert(derived_offset + narrow_size * sizeof(uint16_t) <= state_block_bytes,
              "the lookup table fits the state block");
static_assert(narrow_bits <= 16, "16 bits behind the bits held cover a code of the lookup");
static_assert(fast_input >= 4, "a symbol's loads: two bytes for its code, one each for the distance fields");

struct [[gnu::packed]] Bytes2 {
    uint16_t v;
};

inline state_ptr<uint16_t> lookup_of(platform::StateBlock state) {
    return platform::far_cast<uint16_t>(state + derived_offset);
}

}  // namespace

// Each entry by a walk of its own bits from the root: at most narrow_bits
// steps, so a damaged (even cyclic) tree costs no more.
void build_lookup(platform::StateBlock state, uint16_t table_size) {
    state_ptr<const uint16_t> const table = platform::far_cast<Method11State>(state)->code_table;
    state_ptr<uint16_t> const lookup = lookup_of(state);
    for (uint16_t i = 0; i < narrow_size; ++i) {
        uint16_t node = static_cast<uint16_t>(table_size - 2);
        uint16_t e;
        for (uint16_t depth = 1;; ++depth) {
            uint16_t index = static_cast<uint16_t>(node + ((i >> (depth - 1)) & 1u));
            if (index >= table_size) {
                e = static_cast<uint16_t>(kind_fault | depth);
                break;
            }
            uint16_t t = table[index];
            if (t & leaf_flag) {
                uint16_t symbol = static_cast<uint16_t>(t & leaf_symbol_mask);
                e = static_cast<uint16_t>(kind_leaf | (symbol < value_max ? symbol : value_max) << 4 | depth);
                break;
            }
            if (depth == narrow_bits) {
                e = static_cast<uint16_t>(kind_node | t << 4 | depth);
                break;
            }
            node = t;
        }
        lookup[i] = e;
    }
}

[[gnu::noinline]] FastExit fast_symbols(input_ptr<const uint8_t> input, uint16_t have, platform::OutputBlock output, uint16_t room,
                      platform::StateBlock state, uint16_t table_size, uint32_t position, Cursor& c, uint16_t& node,
                      uint16_t& match_length) {
    state_ptr<const uint16_t> const table = platform::far_cast<Method11State>(state)->code_table;
    state_ptr<const uint16_t> const lookup = lookup_of(state);
    platform::StateBlock const window = state;   // the window is the first field
    uint16_t in = c.in;
    uint16_t out = c.out;
    uint32_t hold = c.hold;
    uint16_t bits = c.bits;
    FastExit why;

    for (;;) {
        if (static_cast<uint16_t>(have - in) < fast_input) {
            why = fast_symbol;
            break;
        }
        // The bits held and the next 16, the code's first bit lowest.
        uint32_t next = static_cast<uint32_t>(platform::far_cast<const Bytes2>(input + in)->v) << bits;
        uint16_t e = lookup[static_cast<uint16_t>((hold | next) & (narrow_size - 1))];
        uint16_t n = static_cast<uint16_t>(e & 15u);
        if (n > bits) {
            hold |= next;
            in = static_cast<uint16_t>(in + 2);
            bits = static_cast<uint16_t>(bits + 16);
        }
        hold >>= n;
        bits = static_cast<uint16_t>(bits - n);
        uint16_t symbol = static_cast<uint16_t>((e >> 4) & value_max);
        if ((e & kind_mask) != kind_leaf) {
            if ((e & kind_mask) == kind_fault) {
                why = fast_damaged;
                break;
            }
            // A code longer than the lookup: on from its pair, a bit at a
            // time, as the careful walk goes. A load leaves the margin of
            // the distance fields, or the careful walk goes on from here.
            uint16_t at = symbol;
            for (;;) {
                if (bits == 0) {
                    if (static_cast<uint16_t>(have - in) < fast_input) {
                        node = at;
                        why = fast_walk;
                        goto leave;
                    }
                    hold = platform::far_cast<const Bytes2>(input + in)->v;
                    in = static_cast<uint16_t>(in + 2);
                    bits = 16;
                }
                uint16_t index = static_cast<uint16_t>(at + (hold & 1u));
                hold >>= 1;
                --bits;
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
        }
        if (symbol < end_symbol) {
            output[out++] = static_cast<uint8_t>(symbol);
            if (out == room) {
                why = fast_symbol;
                break;
            }
            continue;
        }
        if (symbol == end_symbol || symbol > last_symbol) {
            why = fast_damaged;
            break;
        }
        uint16_t length = static_cast<uint16_t>(symbol - match_length_bias);
        if (bits < 8) {
            hold |= static_cast<uint32_t>(input[in++]) << bits;
            bits = static_cast<uint16_t>(bits + 8);
        }
        if (static_cast<uint16_t>(room - out) <= length) {
            match_length = length;
            why = fast_match_room;
            break;
        }
        uint16_t high = distance_code_lookup[hold & 0xFFu];
        hold >>= distance_code_lengths[high];
        bits = static_cast<uint16_t>(bits - distance_code_lengths[high]);
        uint16_t low_bits = low_bits_at(position + out);
        if (bits < low_bits) {
            hold |= static_cast<uint32_t>(input[in++]) << bits;
            bits = static_cast<uint16_t>(bits + 8);
        }
        uint16_t low = static_cast<uint16_t>(hold & ((1u << low_bits) - 1u));
        hold >>= low_bits;
        bits = static_cast<uint16_t>(bits - low_bits);
        uint16_t distance = static_cast<uint16_t>((high << low_bits) + low + 1u);
        copy_match(output, out, distance, length, window, false);
        out = static_cast<uint16_t>(out + length);
    }

leave:
    c.in = in;
    c.out = out;
    c.hold = hold;
    c.bits = bits;
    return why;
}

}  // namespace method11
