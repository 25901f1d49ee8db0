// Method 10: the layout of the decoder's state block, shared by the careful
// step (method10.cc) and the fast loop (method10_fast.cc).
//
// The block holds the scalar fields as one record, then the tables, packed;
// nothing outside it survives a call. A step loads the record into one local
// copy on entry and stores it back whole on a return of 0; the fast loop
// works on that copy and hands its results back into it when it returns.
#pragma once

#include <stdint.h>

#include "decoders/method10_format.h"

namespace method10 {

// The scalar fields in their order and widths. The order puts width_limit at
// offset 1: that field alone is packed, so that every other field keeps its
// natural alignment in a local copy and can be handed to a helper by
// reference.
struct Method10Fields {
    uint8_t code_bits;                      // width of the next dictionary code, 1 .. 13
    [[gnu::packed]] uint16_t width_limit;   // last_code at which code_bits grows
    uint8_t flagged;                        // 1 = flagged layout, 0 = offset layout
    uint16_t last_code;                     // highest slot assigned, 0 .. 7,935
    uint16_t first_byte;                    // first byte of the string expanded last
    int16_t prev_code;                      // the code before the current one; 0 = none yet
    int16_t cur_code;                       // value being assembled, then the code just read
    uint16_t scan_pos;                      // slot where the last reuse scan stopped
    uint16_t stack_depth;                   // bytes on decode_stack not yet taken
    int16_t dict_count;                     // 1s in history
    uint16_t history_pos;                   // next history slot to overwrite
    uint16_t run_pending;                   // a marker was taken; the next byte is its count
    uint16_t run_left;                      // copies of last_byte still to write (resume_run only)
    uint16_t last_byte;                     // byte written last as itself
    uint16_t bit_pos;                       // bits of the current input byte taken; inside a
                                            // value cut by the input's end, the bits missing
    uint16_t flag_bit;                      // flag of the code being read
    uint16_t bit_shift;                     // bits wanted for the value; once cut, gathered
    uint16_t resume_at;                     // ResumePoint
};
// 1 + 2 + 1 + 15 * 2 = 34
static_assert(sizeof(Method10Fields) == 34);
static_assert(__builtin_offsetof(Method10Fields, last_code) == 4);

struct [[gnu::packed]] Method10State {
    Method10Fields fields;
    uint8_t decode_stack[table_size];  // string being written, first byte on top;
                                       // between codes, the fast loop's length hints
    int16_t prefix[table_size];
    uint8_t suffix[table_size];
    uint8_t age[table_size];
    uint8_t history[history_size];  // ring: 1 = dictionary code, 0 = literal
};
// Fields: 34. Tables: 7,936 (decode_stack) + 15,872 (prefix) + 7,936
// (suffix) + 7,936 (age) + 500 (history) = 40,180.
static_assert(sizeof(Method10State) == 34 + 40180);
static_assert(sizeof(Method10State) == 40214);

// Where an interrupted step continues; the values are the stored numbers.
enum ResumePoint : uint16_t {
    resume_code = 0,        // room: between codes, or a fresh state; reads the next code
    resume_flag = 1,        // input: before the flag bit of the flagged layout
    resume_value = 2,       // input: before the first bits of a value
    resume_stack = 3,       // room: bytes left on decode_stack
    resume_run = 4,         // room: copies of a run left in run_left
    resume_value_byte = 5,  // input: the value still needs 8 or more bits
    resume_value_bits = 6,  // input: the value still needs 1 to 7 bits
};

}  // namespace method10
