// Method 10: the narrow loop, what the DOS programs have in place of the
// fast loop (platform/fast_loops.h). Whole codes one after another at
// resume_code, beside the careful step of method10.cc, which it leaves in
// the state the careful path would have reached after the same codes.
//
// Relies on: being entered at resume_code after the entry's first code,
// with no byte on the stack and no run left. Guarantees: the bytes, the
// tables and the fields of the careful path; every table access inside its
// table, whatever the block holds.
//
// What it does otherwise than the careful step, and why that changes
// nothing:
// - It reads a code without testing for the end of the input: before each
//   code two bytes lie beyond those read ahead, and hold is topped up by
//   both whenever it holds fewer bits than the longest code (flag and 13
//   bits), so it never holds more than 29. The bits read ahead are those of
//   the next bytes; the careful path gives back the whole bytes among them
//   when it stops for room, as it does for its own.
// - A plain literal goes straight into the room, with what take_stack
//   would have done to last_byte; its byte is not put on the idle stack.
// - A slot's string is walked into the top of the idle stack, first byte
//   lowest, and moved out whole when it holds no marker and the room takes
//   it, with the ages, first_byte and last_byte that expand and take_stack
//   give. The walk stops on the links and on the stack's size alone:
//   expand's early test for a loop only saves steps, since both walk every
//   slot of a loop before they stop, and set the same ages. Every other
//   string, and every string found otherwise (a loop, a link outside the
//   tables, a marker, too little room), goes through expand and take_stack,
//   which set the same ages again.
// - The fields are kept at the machine's width in a record of the loop's
//   own; the dictionary update and the reuse scan are the careful path's.
#include "decoders/method10_fast.h"
#include "decoders/method10_format.h"
#include "decoders/method10_steps.h"

namespace method10 {
namespace {

using platform::far_cast;
using platform::input_ptr;
using platform::state_ptr;

struct [[gnu::packed]] Bytes2 {
    uint16_t v;
};

constexpr uint16_t longest_code = 1 + max_code_bits;
constexpr uint16_t top_up_bytes = sizeof(Bytes2);
static_assert(longest_code - 1 + 8 * top_up_bytes <= 8 * sizeof(Hold), "a top-up fits the bit buffer");

// The fields the loop changes, at the machine's width: no 16-bit wrapping
// is needed, since every value stays within its field's range.
struct Fields {
    uint32_t code_bits;
    uint32_t width_limit;
    uint32_t flagged;
    uint32_t last_code;
    uint32_t first_byte;
    int32_t prev_code;
    int32_t cur_code;
    uint16_t scan_pos;   // scan_slots at the careful step's width, one copy
    uint32_t stack_depth;
    int32_t dict_count;
    uint32_t history_pos;
    uint32_t run_pending;
    uint32_t run_left;
    uint32_t last_byte;
};

}  // namespace

[[gnu::noinline]] FastExit fast_loop(platform::StateBlock state, Method10Fields& fields, Cursor& c) {
    state_ptr<Method10State> const s = far_cast<Method10State>(state);
    // The walk's bytes end at the top of the stack; the longest chain that
    // does not loop (max_slot slots) leaves one byte below them.
    state_ptr<uint8_t> const stack_end = s->decode_stack + table_size;
    state_ptr<uint8_t> const stack_limit = s->decode_stack + 1;
    Fields f{fields.code_bits,  fields.width_limit, fields.flagged,     fields.last_code, fields.first_byte,
             fields.prev_code,  fields.cur_code,    fields.scan_pos,    0,                fields.dict_count,
             fields.history_pos, fields.run_pending, 0,                  fields.last_byte};
    input_ptr<const uint8_t> in_next = c.in_next;
    input_ptr<const uint8_t> const in_end = c.in_end;
    platform::OutputBlock out_next = c.out_next;
    platform::OutputBlock const out_end = c.out_end;
    uint32_t hold = static_cast<uint32_t>(c.hold);
    uint32_t bits = c.bits;
    FastExit why;

    for (;;) {
        if (in_end - in_next < top_up_bytes || out_next == out_end) {
            why = fast_stopped;
            break;
        }
        if (bits < longest_code) {
            hold |= static_cast<uint32_t>(far_cast<const Bytes2>(in_next)->v) << bits;
            in_next += top_up_bytes;
            bits += 8 * top_up_bytes;
        }
        if (f.flagged) {
            uint32_t flag = hold & 1u;
            uint32_t n = flag ? f.code_bits : literal_bits;
            int32_t v = static_cast<int32_t>((hold >> 1) & ((1u << n) - 1u));
            hold >>= n + 1;
            bits -= n + 1;
            f.cur_code = flag ? v : -1 - v;
        } else {
            int32_t v = static_cast<int32_t>(hold & ((1u << f.code_bits) - 1u));
            hold >>= f.code_bits;
            bits -= f.code_bits;
            f.cur_code = v - offset_bias;
        }
        if (f.cur_code == 0) {
            why = fast_end_code;
            break;
        }

        bool done = false;
        if (f.run_pending == 0) {
            if (f.cur_code < 0) {
                uint32_t literal = static_cast<uint8_t>(~f.cur_code);
                if (literal != run_marker) {
                    *out_next++ = static_cast<uint8_t>(literal);
                    f.first_byte = literal;
                    f.last_byte = literal;
                    done = true;
                }
            } else if (static_cast<uint32_t>(f.cur_code) <= f.last_code) {
                state_ptr<uint8_t> p = stack_end;
                int32_t x = f.cur_code;
                do {
                    *--p = s->suffix[x];
                    s->age[x] = age_used;
                    x = s->prefix[x];
                } while (static_cast<uint32_t>(x - 1) < max_slot && p != stack_limit);
                *--p = static_cast<uint8_t>(~x);
                uint16_t n = static_cast<uint16_t>(stack_end - p);
                if (x <= 0 && n <= static_cast<uint16_t>(out_end - out_next) &&
                    !platform::far_contains(p, n, run_marker)) {
                    platform::far_copy(out_next, p, n);
                    out_next += n;
                    f.first_byte = p[0];
                    f.last_byte = stack_end[-1];
                    done = true;
                }
            }
        }
        if (!done) {
            why = fast_string;
            break;
        }
        update_dictionary(s, f);
        f.prev_code = f.cur_code;
    }

    fields.code_bits = static_cast<uint8_t>(f.code_bits);
    fields.width_limit = static_cast<uint16_t>(f.width_limit);
    fields.flagged = static_cast<uint8_t>(f.flagged);
    fields.last_code = static_cast<uint16_t>(f.last_code);
    fields.first_byte = static_cast<uint16_t>(f.first_byte);
    fields.prev_code = static_cast<int16_t>(f.prev_code);
    fields.cur_code = static_cast<int16_t>(f.cur_code);
    fields.scan_pos = static_cast<uint16_t>(f.scan_pos);
    fields.stack_depth = static_cast<uint16_t>(f.stack_depth);
    fields.dict_count = static_cast<int16_t>(f.dict_count);
    fields.history_pos = static_cast<uint16_t>(f.history_pos);
    fields.run_pending = static_cast<uint16_t>(f.run_pending);
    fields.run_left = static_cast<uint16_t>(f.run_left);
    fields.last_byte = static_cast<uint16_t>(f.last_byte);
    c.in_next = in_next;
    c.out_next = out_next;
    c.hold = hold;
    c.bits = static_cast<uint16_t>(bits);
    return why;
}

}  // namespace method10
