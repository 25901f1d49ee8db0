// Method 10 decoder: LZW with a dictionary of up to 7,935 slots, codes of 1
// to 13 bits, two code layouts chosen by the share of dictionary codes among
// the last 500, reuse of little-used slots by an ageing scan once the
// dictionary is full, and a run-length layer over the bytes it yields.
//
// Owns: the state block (laid out in method10_state.h) and everything in
// it. Guarantees: the bytes and the resumability of the format down to the
// bit; every table access stays inside its table, whatever the input; every
// call uses up input, writes output or ends the entry. Relies on:
// decoder_init before the first step of an entry, at least one byte of room
// per call, and a byte that was only partly used being offered again at the
// head of the next call's input.
//
// Format notes, for the reader of the code below:
//
// - A code is a signed 16-bit value: a slot 1 .. 7,935, a literal byte b
//   held as its complement -1 - b, or 0, the end code. prefix uses the same
//   form, so every chain ends in a negative link carrying the string's first
//   byte.
// - Flagged layout: a flag bit, then either code_bits bits of slot number
//   (0 = end) or 8 bits of literal. Offset layout: code_bits bits of
//   value, minus 256, which gives the signed code directly (256 = end,
//   above = slots, below = literals, complemented).
// - After each code but the first: the history ring records whether it was
//   a dictionary code; the layout follows the count; the next free slot (or, once
//   the dictionary is full, the slot the ageing scan picks) gets the previous
//   code as prefix and this code's first byte as suffix. So a slot can be
//   used only from the code after the one whose update fills it.
// - The run-length layer: 0x90 n repeats the byte written last n - 1 more
//   times; 0x90 0 is the byte 0x90 itself, which does not become last_byte.
//
// Left open by the format, decided here:
//
// - decoder_init sets last_byte to 0, so a stream that begins with a marker
//   and a count of 2 or more writes zeros, whatever the previous entry left.
// - A dictionary link above 7,935 (a flagged 13-bit undefined code that
//   became a prefix) lies outside the tables. It ends the chain as the byte
//   0xFF with first_byte 0xFFFF: the string that code stood for when it was
//   read.
// - A chain that comes back to a slot it has passed, or has not reached a
//   literal after 7,935 slots, loops (an undefined code made a slot its own
//   ancestor, or the reuse scan chose a slot on the chain of prev_code). The
//   code is then written as an undefined code is: the single byte 0xFF,
//   first_byte 0xFFFF; every slot of the chain, in the loop and on the way
//   to it, keeps age 4. Links to slots not yet assigned are followed as the
//   format says; their contents are whatever the block held, and stay
//   inside the tables.
// - A state block whose fields are out of their ranges (a step without
//   init) ends the entry at once.
//
// Speed: beside this careful step a fast loop (method10_fast.cc) decodes
// whole codes under entry assumptions it tests before each one, and leaves
// the fields as this step would have left them after the same codes. The
// step calls it, where the program has it, from a code boundary after the
// entry's first code; everything else (a cut code, a string larger than the
// room, a small room, the end of the input) is taken here.
#include "decoders/method10.h"

#include "decoders/method10_fast.h"
#include "decoders/method10_format.h"
#include "decoders/method10_state.h"
#include "decoders/method10_steps.h"
#include "platform/fast_loops.h"

namespace method10 {
namespace {

using platform::far_cast;
using platform::input_ptr;
using platform::output_ptr;
using platform::state_ptr;

}  // namespace

uint16_t decoder_state_size() { return sizeof(Method10State); }

void decoder_init(platform::StateBlock state) {
    state_ptr<Method10State> s = far_cast<Method10State>(state);
    s->fields.code_bits = first_code_bits;
    s->fields.flagged = 1;
    s->fields.width_limit = width_limit_for(true, first_code_bits);
    s->fields.last_code = 0;
    s->fields.prev_code = 0;
    s->fields.scan_pos = 1;
    s->fields.stack_depth = 0;
    s->fields.dict_count = 0;
    s->fields.history_pos = 0;
    s->fields.run_pending = 0;
    s->fields.last_byte = 0;
    s->fields.bit_pos = 0;
    s->fields.resume_at = resume_code;
    platform::far_fill(state + static_cast<uint16_t>(__builtin_offsetof(Method10State, history)), 0,
                       history_size);
}

// Bit reader of the careful path, on the step's Cursor c. A byte is pulled
// only when a value needs more bits than hold has.
//
// The used-up rule: a byte counts as used when its last bit has been taken.
// When a call stops for room, the unread bits still in hold are given back
// as the bytes they came from, the first of them possibly in part: those
// bytes are not counted, and bit_pos records how many bits of the first
// are gone; the next call pulls it again and drops them. When a call stops
// for input inside a value, every offered byte has given its bits to the
// value, so all count as used, and the value's bits so far go to cur_code
// (bit_shift of them, bit_pos still missing).

// Makes hold have at least n bits (n <= 13), or leaves the step for input.
#define NEEDBITS(n)                                                  \
    do {                                                             \
        while (c.bits < (n)) {                                       \
            if (c.in_next == c.in_end) goto out_of_input;            \
            c.hold |= static_cast<Hold>(*c.in_next++) << c.bits;     \
            c.bits += 8;                                             \
        }                                                            \
    } while (0)
// The lowest n bits of hold, as a value read first bit lowest.
#define BITS(n) (static_cast<uint32_t>(c.hold) & ((1u << (n)) - 1))
#define DROPBITS(n)         \
    do {                    \
        c.hold >>= (n);     \
        c.bits -= (n);      \
    } while (0)

uint16_t decoder_step(input_ptr<const uint8_t> input, uint16_t* input_count, platform::OutputBlock output,
                      uint16_t* output_count, platform::StateBlock state, uint16_t end_of_input) {
    state_ptr<Method10State> const s = far_cast<Method10State>(state);
    input_ptr<const uint8_t> const in_first = input;
    output_ptr<uint8_t> const out_first = output;
    state_ptr<uint8_t> const stack = s->decode_stack;
    const bool last_input = (end_of_input & 0xFF) != 0;

    // LOAD: the fields into one local record, the cursors beside them.
    Method10Fields f = s->fields;
    Cursor c{in_first, in_first + *input_count, out_first, out_first + *output_count, 0, 0};
    uint16_t wanted = 0;                      // bits of the value being read
    uint64_t word = 0;                        // see expand()
    uint16_t result = 0;                      // 1 = entry complete

    // run_left is kept only at resume_run; elsewhere the block may hold
    // anything there (decoder_init leaves it alone).
    if (f.resume_at != resume_run) f.run_left = 0;
    // Fields that index the tables or size a shift are checked once, so that
    // a block no init has prepared cannot reach outside the tables.
    if (f.code_bits < first_code_bits || f.code_bits > max_code_bits || f.last_code > max_slot ||
        f.scan_pos < 1 || f.scan_pos > max_slot || f.stack_depth > table_size || f.history_pos >= history_size ||
        f.resume_at > resume_value_bits) {
        result = 1;
        goto leave;
    }
    if (f.resume_at == resume_value_byte || f.resume_at == resume_value_bits) {
        // Inside a value: its bits so far come back into hold.
        c.bits = f.bit_shift;
        wanted = static_cast<uint16_t>(f.bit_shift + f.bit_pos);
        if (c.bits == 0 || f.bit_pos == 0 || wanted > max_code_bits) {
            result = 1;
            goto leave;
        }
        c.hold = static_cast<uint16_t>(f.cur_code) & ((1u << c.bits) - 1);
    } else {
        if (f.resume_at == resume_value) {
            wanted = f.bit_shift;
            if (wanted == 0 || wanted > max_code_bits) {
                result = 1;
                goto leave;
            }
        }
        // The byte partly used by the last call comes first again.
        uint16_t gone = f.bit_pos & 7;
        if (gone != 0 && c.in_next != c.in_end) {
            c.hold = static_cast<Hold>(*c.in_next++ >> gone);
            c.bits = static_cast<uint16_t>(8 - gone);
        }
    }

    for (;;) {
        switch (f.resume_at) {
        case resume_code:
            // A code is read only while room remains; with the room full,
            // the entry is complete if no input is left to read.
            if (c.out_next == c.out_end) {
                if (last_input && c.in_next == c.in_end && c.bits == 0) result = 1;
                goto leave;
            }
            if constexpr (platform::fast_loops) {
                if (f.prev_code != 0) {
                    FastExit why = fast_loop(state, f, c);
                    if (why == fast_end_code) {
                        result = 1;
                        goto leave;
                    }
                    if (why == fast_expanded) {
                        f.resume_at = resume_stack;
                        break;
                    }
                    if (why == fast_string) goto expand_code;
                    if (c.out_next == c.out_end) break;  // the room check again
                }
            }
            f.resume_at = resume_flag;
            [[fallthrough]];

        case resume_flag:
            if (f.flagged) {
                NEEDBITS(1);
                f.flag_bit = static_cast<uint16_t>(c.hold & 1);
                DROPBITS(1);
                wanted = f.flag_bit ? f.code_bits : literal_bits;
            } else {
                wanted = f.code_bits;
            }
            f.resume_at = resume_value;
            [[fallthrough]];

        case resume_value:
        case resume_value_byte:
        case resume_value_bits: {
            NEEDBITS(wanted);
            {
                uint16_t v = static_cast<uint16_t>(BITS(wanted));
                DROPBITS(wanted);
                if (f.flagged) {
                    f.cur_code = f.flag_bit ? static_cast<int16_t>(v) : static_cast<int16_t>(-1 - v);
                } else {
                    f.cur_code = static_cast<int16_t>(v - offset_bias);
                }
            }
            if (f.cur_code == 0) {
                // The end code: the entry is complete, and every byte offered
                // in this call counts as used.
                result = 1;
                goto leave;
            }
        expand_code:
            f.stack_depth = expand(s, f.cur_code, f.last_code, f.first_byte, word);
            f.resume_at = resume_stack;
            [[fallthrough]];
        }

        case resume_stack:
        case resume_run:
            // Take bytes from the top of the stack through the run-length
            // layer; with bytes or a run left and the room full the step
            // stops.
            f.resume_at = take_stack(state_ptr<const uint8_t>(stack), f.stack_depth, c.out_next, c.out_end,
                                     f.run_pending, f.run_left, f.last_byte);
            if (f.resume_at != resume_code) goto leave;

            // Dictionary update, after every code but the first.
            if (f.prev_code != 0) update_dictionary(s, f);
            f.prev_code = f.cur_code;
            f.resume_at = resume_code;
            break;

        default:  // not a resume point: end the entry
            result = 1;
            goto leave;
        }
    }

out_of_input:
    // A bit was needed and every offered byte is used up. A value cut here
    // keeps what it has gathered; a partly read code at the end of the
    // entry's data is dropped.
    if (last_input) {
        result = 1;
    } else if (f.resume_at != resume_flag && c.bits != 0) {
        f.cur_code = static_cast<int16_t>(BITS(c.bits));
        f.bit_shift = c.bits;
        f.bit_pos = static_cast<uint16_t>(wanted - c.bits);
        f.resume_at = f.bit_pos >= 8 ? resume_value_byte : resume_value_bits;
    } else {
        f.bit_shift = wanted;
        f.bit_pos = 0;
    }

leave:
    // RESTORE: on a return of 0 the fields go back into the block. Stopped
    // for room, the unread bits in hold go back as the bytes they came from.
    if (result == 0) {
        if (f.resume_at == resume_code || f.resume_at == resume_stack || f.resume_at == resume_run) {
            c.in_next -= (c.bits + 7) >> 3;
            f.bit_pos = static_cast<uint16_t>((8 - (c.bits & 7)) & 7);
        }
        s->fields = f;
    } else {
        c.in_next = c.in_end;  // all offered bytes count as used
    }
    *input_count = static_cast<uint16_t>(c.in_next - in_first);
    *output_count = static_cast<uint16_t>(c.out_next - out_first);
    return result;
}

#undef NEEDBITS
#undef BITS
#undef DROPBITS

}  // namespace method10
