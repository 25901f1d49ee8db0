// The constants of the method 10 data format, in one place for the decoder
// and the host-side encoder (which mirrors the decoder's dictionary step for
// step and so must agree on every one of them).
#pragma once

#include <stdint.h>

namespace method10 {

// Dictionary: slots 1 .. max_slot; slot 0 is never used, so the tables have
// table_size entries indexed directly by slot number.
constexpr uint16_t max_slot = 7935;
constexpr uint16_t table_size = max_slot + 1;

// Code widths in bits: the first code is 1 bit wide; at max_code_bits every
// slot fits both layouts (max_slot = 2^13 - 257, the largest dictionary code
// of the offset layout at 13 bits). Literals of the flagged layout are 8 bits.
constexpr uint8_t first_code_bits = 1;
constexpr uint8_t max_code_bits = 13;
constexpr uint8_t literal_bits = 8;
static_assert((1u << max_code_bits) - 257 == max_slot);

// The offset layout sends value = code + offset_bias: 0 .. 255 are literals
// (complemented), offset_bias is the end code, above it the slots.
constexpr uint16_t offset_bias = 256;

// Layout choice: of the last history_size codes, offset_threshold or more
// dictionary codes select the offset layout.
constexpr uint16_t history_size = 500;
constexpr int16_t offset_threshold = 375;

// Ages: every slot on an expanded chain is set to age_used, a slot just
// (re)filled to age_new. The reuse scan keeps the lowest age it has seen,
// starting above any byte value.
constexpr uint8_t age_used = 4;
constexpr uint8_t age_new = 2;
constexpr uint16_t age_above_all = 257;

// Run-length layer: the marker byte, and the count that stands for the
// marker itself.
constexpr uint8_t run_marker = 0x90;
constexpr uint8_t run_count_literal = 0;

// An undefined dictionary code is the single byte undefined_byte; first_byte
// is then undefined_first.
constexpr uint8_t undefined_byte = 0xFF;
constexpr uint16_t undefined_first = 0xFFFF;

// Width limit of a layout at a code width: the value of last_code at which
// the width grows.
constexpr uint16_t width_limit_for(bool flagged, uint8_t code_bits) {
    return static_cast<uint16_t>(flagged ? (1u << code_bits) : (1u << code_bits) - offset_bias);
}

}  // namespace method10
