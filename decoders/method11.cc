// Method 11 decoder: LZ77 over an 8,192-byte window, literals, match lengths
// and the end code sharing one prefix code that the data sends as a table
// of pairs, distances in two parts (a fixed 64-word code, then a number of
// plain bits that grows with the bytes produced).
//
// Owns: the interpretation of the state block (method11_state.h) for the
// length of one entry. Guarantees to the extraction loop: consumed never
// exceeds the bytes offered and produced never exceeds the room; a step that
// stops for input has taken every byte offered; with room above 60 bytes
// every step takes input, writes output or ends the entry; the caller's
// output from before this step's span is never read (history comes from the
// window, which is brought up to date at every status-0 return). Relies on:
// decoder_init before the first step of an entry, and the same state block
// for every step of it.
//
// Bit rules. The stream is read least significant bit first. While the code
// table is read, a byte counts as taken as soon as one of its bits is used or
// it is held for an unfinished entry. In the coded data a byte counts as
// taken when it is loaded into bit_buffer, and loads happen only as follows:
// a walk of the tree that needs a bit while none is held loads two bytes
// (one if only one is left); the distance code is preceded by a load of one
// byte when fewer than 8 bits are held; the low distance bits by a load of
// one byte when fewer than low_bits are held. The counts returned, and the
// bits kept at every stop, follow from these rules alone.
//
// Speed. The careful path below implements those rules one bit at a time.
// Beside it a fast loop (method11_fast.cc) decodes whole symbols with a
// lookup table derived from the code tree and hands back exactly the state
// this path would have reached; the step calls it, where the program has it,
// at the start of a symbol while enough input is offered.
//
// End of the data. With end_of_input 1, once every byte has been taken, a
// walk that needs a bit ends the entry. A distance code or low field that
// would use bits beyond the end of the data also ends the entry (status 1,
// the match not written): taking the missing bits as zeros instead would let
// damaged data decode zero bits for ever. The 8 bits looked up for the
// distance code may reach past the end; the code word itself may not.
#include "decoders/method11.h"

#include "decoders/method11_fast.h"
#include "decoders/method11_state.h"
#include "decoders/method11_steps.h"
#include "decoders/method11_tables.h"
#include "platform/fast_loops.h"

namespace method11 {

namespace {

using platform::input_ptr;
using platform::state_ptr;

// Moves n bytes towards lower addresses (dst before src, or apart) in blocks
// of a constant size, which the compiler turns into plain moves. The window
// is shifted by the size of each step's output, most often exactly 4,096
// bytes, and a general block move (rep movsb) is slow on some processors
// when source and destination lie a multiple of 4 KB apart.
template <class Source>
inline void move_down(state_ptr<uint8_t> dst, Source src, uint16_t n) {
    constexpr uint16_t chunk = 64;
    uint16_t k = 0;
    for (; static_cast<uint16_t>(n - k) >= chunk; k = static_cast<uint16_t>(k + chunk))
        platform::far_copy(dst + k, src + k, chunk);
    for (; k < n; ++k) dst[k] = src[k];
}

}  // namespace

void decoder_init(platform::StateBlock state) {
    state_ptr<Method11State> s = platform::far_cast<Method11State>(state);
    s->resume_at = resume_size_low;
    s->bit_count = 0;
    s->bit_buffer = 0;
    s->count = 0;
    s->table_size = 0;
    s->position = first_position;
}

uint16_t decoder_step(input_ptr<const uint8_t> input, uint16_t* input_count, platform::OutputBlock output,
                      uint16_t* output_count, platform::StateBlock state, uint16_t end_of_input) {
    state_ptr<Method11State> s = platform::far_cast<Method11State>(state);
    state_ptr<uint16_t> table = s->code_table;
    platform::StateBlock window = state;   // the window is the first field

    const uint16_t have = *input_count;   // bytes offered
    const uint16_t room = *output_count;  // bytes that may be written
    const uint32_t position = s->position;
    uint16_t status = 0;

    // LOAD: the step fields into locals, the bit reader and the counts into c.
    uint8_t mode = s->resume_at;
    Cursor c{0, 0, s->bit_buffer, s->bit_count};   // bit_count: bits used, while reading the table
    uint16_t count = s->count;            // entries_left / node / low_bits
    uint16_t width = s->width;            // entry_width / match_length
    uint16_t extra = s->extra;            // held table bytes / distance_high
    uint16_t table_size = s->table_size;

    uint16_t& entries_left = count;
    uint16_t& node = count;
    uint16_t& low_bits = count;
    uint16_t& entry_width = width;
    uint16_t& match_length = width;
    uint16_t& held = extra;
    uint16_t& distance_high = extra;

    // The state block is never cleared: a resume point whose fields could not
    // have been left by a step of this decoder ends the entry.
    if (mode >= resume_walk && mode <= resume_match_low &&
        (table_size < min_table_size || table_size > max_table_size))
        goto done;
    if (mode >= resume_match_room && mode <= resume_match_low &&
        (match_length < min_match || match_length > max_match || c.bits > 16))
        goto done;
    if (mode == resume_match_low && (distance_high >= distance_values || low_bits > max_low_bits))
        goto done;
    if (mode >= resume_walk && room == 0) goto leave;   // no room at all: nothing can be done

    for (;;) switch (mode) {
    case resume_size_low:
        if (c.in == have) goto need_input;
        table_size = input[c.in++];
        s->table_size = table_size;
        mode = resume_size_high;
        [[fallthrough]];
    case resume_size_high:
        if (c.in == have) goto need_input;
        table_size = static_cast<uint16_t>(table_size | input[c.in++] << 8);
        s->table_size = table_size;
        if (table_size < min_table_size || table_size > max_table_size) goto done;
        mode = resume_width;
        [[fallthrough]];
    case resume_width:
        if (c.in == have) goto need_input;
        entry_width = input[c.in++];
        if (entry_width > max_entry_width) goto done;
        entries_left = table_size;
        held = 0;
        c.bits = 0;
        c.hold = 0;
        mode = resume_table;
        [[fallthrough]];
    case resume_table:
        if (entry_width > max_entry_width || held > 2 || c.bits > 7 || entries_left > table_size ||
            table_size < min_table_size || table_size > max_table_size)
            goto done;
        // hold: the held bytes, first low; bits: bits used of the first.
        while (entries_left != 0) {
            while (static_cast<uint16_t>(held * 8u - c.bits) < entry_width) {
                if (c.in == have) goto need_input;   // at most two bytes are held now
                c.hold |= static_cast<Hold>(input[c.in++]) << (held * 8u);
                ++held;
            }
            uint16_t v = static_cast<uint16_t>((c.hold >> c.bits) & ((1u << entry_width) - 1u));
            c.bits = static_cast<uint16_t>(c.bits + entry_width);
            while (c.bits >= 8) {
                c.hold >>= 8;
                c.bits = static_cast<uint16_t>(c.bits - 8);
                --held;
            }
            table[static_cast<uint16_t>(table_size - entries_left)] = v;
            --entries_left;
        }
        // The table is complete: values of table_size or more are leaves.
        for (uint16_t i = 0; i < table_size; ++i) {
            uint16_t v = table[i];
            if (v >= table_size) {
                uint16_t symbol = static_cast<uint16_t>(v - table_size);
                if (symbol > leaf_symbol_mask) symbol = leaf_symbol_mask;   // never valid
                table[i] = static_cast<uint16_t>(leaf_flag | symbol);
            }
        }
        platform::far_fill(window, space, window_size);
        if constexpr (platform::fast_loops) build_lookup(state, table_size);
        // The unused bits of a partly used byte start the bit buffer.
        if (held != 0) {
            c.hold >>= c.bits;
            c.bits = static_cast<uint16_t>(8 - c.bits);
        } else {
            c.hold = 0;
            c.bits = 0;
        }
        mode = resume_after_literal;
        [[fallthrough]];
    case resume_after_literal:
        // The next symbol starts here, if the room takes one. Fast loop
        // first, when input allows.
        if (c.out == room) goto leave;
        if constexpr (platform::fast_loops) {
            if (have - c.in >= fast_input) {
                FastExit why = fast_symbols(input, have, output, room, state, table_size, position, c, node,
                                            match_length);
                if (why == fast_damaged) goto done;
                if (why == fast_walk) {
                    mode = resume_walk;   // the walk goes on here, bit by bit
                    break;
                }
                if (why == fast_match_room) {
                    mode = resume_match_room;   // which waits for the room
                    break;
                }
                if (c.out == room) goto leave;
            }
        }
        node = static_cast<uint16_t>(table_size - 2);   // the root pair
        mode = resume_walk;
        [[fallthrough]];
    case resume_walk: {
        uint16_t symbol;
        for (;;) {
            if (c.bits == 0) {
                if (have - c.in >= 2) {
                    c.hold = static_cast<Hold>(input[c.in] | input[static_cast<uint16_t>(c.in + 1)] << 8);
                    c.in = static_cast<uint16_t>(c.in + 2);
                    c.bits = 16;
                } else if (have - c.in == 1) {
                    c.hold = input[c.in++];
                    c.bits = 8;
                } else {
                    goto need_input;   // node kept
                }
            }
            uint16_t index = static_cast<uint16_t>(node + (c.hold & 1u));
            c.hold >>= 1;
            --c.bits;
            if (index >= table_size) goto done;   // the pair reaches past the table
            uint16_t e = table[index];
            if (e & leaf_flag) {
                symbol = static_cast<uint16_t>(e & leaf_symbol_mask);
                break;
            }
            node = e;
        }
        if (symbol < end_symbol) {
            output[c.out++] = static_cast<uint8_t>(symbol);
            mode = resume_after_literal;
            break;
        }
        if (symbol == end_symbol || symbol > last_symbol) goto done;
        match_length = static_cast<uint16_t>(symbol - match_length_bias);
        mode = resume_match_code;
    }
        [[fallthrough]];
    case resume_match_code:
        if (c.bits < 8) {
            if (c.in < have) {
                c.hold |= static_cast<Hold>(input[c.in++]) << c.bits;
                c.bits = static_cast<uint16_t>(c.bits + 8);
            } else if (!end_of_input) {
                goto need_input;
            }
            // Otherwise the data has ended: only the bits held are real.
        }
        mode = resume_match_room;
        [[fallthrough]];
    case resume_match_room:
        if (room - c.out <= match_length) goto leave;
        distance_high = distance_code_lookup[c.hold & 0xFFu];
        if (distance_code_lengths[distance_high] > c.bits) goto done;   // code word past the end
        c.hold >>= distance_code_lengths[distance_high];
        c.bits = static_cast<uint16_t>(c.bits - distance_code_lengths[distance_high]);
        low_bits = low_bits_at(position + c.out);
        mode = resume_match_low;
        [[fallthrough]];
    case resume_match_low: {
        // The room was checked before the distance code, but a step that
        // resumes here may be offered less: check it again (a room above 60
        // always passes), or the match would be written past the room.
        if (room - c.out <= match_length) goto leave;
        if (c.bits < low_bits) {
            if (c.in < have) {
                c.hold |= static_cast<Hold>(input[c.in++]) << c.bits;
                c.bits = static_cast<uint16_t>(c.bits + 8);
            } else if (!end_of_input) {
                goto need_input;
            } else {
                goto done;   // the low bits lie past the end of the data
            }
        }
        uint16_t low = static_cast<uint16_t>(c.hold & ((1u << low_bits) - 1u));
        c.hold >>= low_bits;
        c.bits = static_cast<uint16_t>(c.bits - low_bits);
        uint16_t distance = static_cast<uint16_t>((distance_high << low_bits) + low + 1u);
        copy_match(output, c.out, distance, match_length, window, false);
        c.out = static_cast<uint16_t>(c.out + match_length);
        mode = resume_after_literal;
        break;
    }
    default:
        goto done;   // not a resume point of this decoder
    }

need_input:
    // Every byte offered has been taken. Without more to come the entry ends
    // with what has been written.
    if (!end_of_input) goto leave;
done:
    status = 1;
leave:
    // RESTORE: on status 0 store the step fields and bring the window up to
    // date; in every case the position and the counts.
    if (status == 0) {
        s->resume_at = mode;
        s->bit_buffer = static_cast<uint16_t>(c.hold);
        s->bit_count = static_cast<uint8_t>(c.bits);
        s->count = count;
        s->width = static_cast<uint8_t>(width);
        s->extra = static_cast<uint8_t>(extra);
        if (c.out >= window_size) {
            move_down(window, output + static_cast<uint16_t>(c.out - window_size), window_size);
        } else if (c.out != 0) {
            move_down(window, window + c.out, static_cast<uint16_t>(window_size - c.out));
            move_down(window + static_cast<uint16_t>(window_size - c.out), output, c.out);
        }
    }
    {
        uint32_t p = position + c.out;
        s->position = static_cast<uint16_t>(p > max_position ? max_position : p);
    }
    *input_count = c.in;
    *output_count = c.out;
    return status;
}

}  // namespace method11
