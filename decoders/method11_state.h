// Method 11: the layout of the decoder's state inside the shared state block.
//
// The first 9,462 bytes of the block hold the documented state, field by
// field in this order: the window, the code table, table_size, position and
// the four words of an interrupted step. Behind them the fast loop keeps a
// lookup table derived from the code table (built once per entry when the
// table has been read, see method11_fast.cc; a program without the fast loop
// never builds or reads it); it needs nothing else and is never read before
// it has been built for the current entry. 9,462 documented bytes plus the
// derived table lie well inside the 40,214 bytes that the extractor
// allocates for either method.
//
// The block is never cleared by the caller: every field that a step reads is
// set by decoder_init or by an earlier step of the same entry.
#pragma once

#include <stdint.h>

namespace method11 {

constexpr uint16_t window_size = 8192;        // bytes of history
constexpr uint16_t max_table_size = 629;      // code table entries
constexpr uint16_t min_table_size = 2;        // one pair, the root
constexpr uint16_t max_entry_width = 16;      // bits per code table entry
constexpr uint16_t first_position = 60;       // `position` after decoder_init
constexpr uint16_t max_position = 65535;      // `position` is held here
constexpr uint16_t leaf_flag = 0x8000;        // code_table entry is a leaf
constexpr uint16_t leaf_symbol_mask = 0x7FFF;
constexpr uint16_t end_symbol = 256;
constexpr uint16_t first_match_symbol = 257;
constexpr uint16_t last_symbol = 314;         // a match of 60
constexpr uint16_t match_length_bias = 254;   // match_length = symbol - 254
constexpr uint16_t min_match = 3;
constexpr uint16_t max_match = 60;
constexpr uint16_t max_low_bits = 7;
constexpr uint8_t space = 0x20;               // the window's first content

// Where the next step continues (`resume_at`). Each waits for input or for
// room; the step fields that it keeps are noted.
enum ResumeAt : uint8_t {
    resume_size_low = 0,     // input: low byte of table_size
    resume_size_high = 1,    // input: high byte of table_size (low byte kept)
    resume_width = 2,        // input: entry_width
    resume_table = 3,        // input: rest of a code table entry (entries_left,
                             //   entry_width, held bytes, bits used of the first)
    resume_walk = 4,         // input: next bit of a tree walk (node; no bits held)
    resume_after_literal = 5,  // room: a literal filled the room (bits held)
    resume_match_room = 6,   // room: a match waits for more room than its length
                             //   (match_length; at least 8 bits held unless the
                             //   data has ended)
    resume_match_code = 7,   // input: a byte for the distance code (match_length)
    resume_match_low = 8,    // input: a byte for the low distance bits
                             //   (match_length, distance_high, low_bits)
};

// The documented part of the state. The step fields are packed into four
// 16-bit words; fields of different resume points share them.
struct Method11State {
    uint8_t window[window_size];          // 8,192: the bytes before this step's output, oldest first
    uint16_t code_table[max_table_size];  // 1,258: inner entries (pair index) and leaves (bit 15 | symbol)
    uint16_t table_size;                  // 2
    uint16_t position;                    // 2: 60 + bytes produced, held at 65,535
    // Step fields (4 words, 8 bytes):
    uint8_t resume_at;                    // ResumeAt
    uint8_t bit_count;                    // bits valid in bit_buffer; while the table is read,
                                          //   bits already used of the first held byte
    uint16_t bit_buffer;                  // bits taken but not used, next bit lowest; while the
                                          //   table is read, the held bytes, first byte low
    uint16_t count;                       // entries_left (3), node (4), low_bits (8)
    uint8_t width;                        // entry_width (3), match_length (6, 7, 8)
    uint8_t extra;                        // held bytes of a table entry (3), distance_high (8)
};

// 8,192 + 629 * 2 + 2 + 2 + 4 * 2 = 9,462
static_assert(sizeof(Method11State) == 9462, "method 11 state is 9,462 bytes");

// The derived lookup table behind the documented state. An entry is found by
// the next `fast_bits` bits of the coded data (the first bit lowest) and says
// what a walk of the tree does with them, in 32 bits (the state block starts
// on a paragraph, as every DOS memory block does, so the table is aligned):
//   bits 0-3    bits used by the whole entry
//   bits 4-7    bits used by the first symbol
//   bits 8-15   a second literal, when the entry holds two (bits 0-3 then
//               exceed bits 4-7)
//   bits 16-25  the first symbol (above 314 clamped to 1,023), or the pair
//               index that a walk reaches after fast_bits bits
//   bits 30-31  kind: leaf, node (no leaf within fast_bits bits) or fault
//               (the walk would read past the table)
constexpr uint16_t fast_bits = 12;
constexpr uint16_t fast_size = 1u << fast_bits;
constexpr uint32_t fast_kind_leaf = 0u << 30;
constexpr uint32_t fast_kind_node = 1u << 30;
constexpr uint32_t fast_kind_fault = 2u << 30;
constexpr uint32_t fast_kind_mask = 3u << 30;
constexpr uint16_t fast_value_shift = 16;
constexpr uint16_t fast_value_max = 1023;
constexpr uint32_t fast_literal_limit = 256u << fast_value_shift;   // entries below hold literals

struct Method11Derived {
    uint32_t fast[fast_size];             // 16,384
};

constexpr uint16_t derived_offset = 9464;   // behind the state, kept 4-aligned
constexpr uint32_t state_block_bytes = 40214;
static_assert(derived_offset >= sizeof(Method11State), "derived table overlaps the state");
static_assert(derived_offset % 4 == 0, "derived table not aligned");
static_assert(derived_offset + sizeof(Method11Derived) <= state_block_bytes,
              "derived table does not fit the state block");

}  // namespace method11
