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
// Beside it a fast loop decodes whole symbols (two literals at once where
// both codes fit) with a lookup of 12 bits in a table derived from the code
// tree, and reads input eight bytes at a time into a wider bit buffer. It
// keeps `vc`, the bit_count that the careful path would have at the same
// point: a walk that runs out of bits loads 16, so after n bits of codes vc
// becomes (vc - n) mod 16, and the distance fields add 8 where the careful
// path would load a byte. On leaving, the loop gives back the bytes it read
// ahead (its bit count less vc, a multiple of 8) and hands over exactly the
// state the careful path would have reached. Entry assumption of the fast
// loop: at least 8 input bytes beyond the bytes read ahead, checked before
// every symbol, which also guarantees that every load of the careful path
// it stands for finds two bytes (or one). Its output follows the same room
// rules as the careful path, checked per symbol. Why this matters: the
// bytes taken, where a step stops and what it keeps must not depend on
// which path decoded a symbol; the split tests compare both.
//
// End of the data. With end_of_input 1, once every byte has been taken, a
// walk that needs a bit ends the entry. A distance code or low field that
// would use bits beyond the end of the data also ends the entry (status 1,
// the match not written): taking the missing bits as zeros instead would let
// damaged data decode zero bits for ever. The 8 bits looked up for the
// distance code may reach past the end; the code word itself may not.
#include "decoders/method11.h"

#include "decoders/method11_state.h"
#include "decoders/method11_tables.h"

namespace method11 {

namespace {

using platform::FarBytes;
using platform::far_ptr;

constexpr uint16_t fast_mask = fast_size - 1;
constexpr uint16_t fast_input_margin = 8;   // bytes one refill of the wide buffer reads

// low_bits for a value of `position`: its bit length minus 6, within 0 to 7.
inline uint16_t low_bits_at(uint32_t position) {
    if (position >= 4096) return max_low_bits;
    uint16_t n = 0;
    for (uint32_t p = position >> 6; p != 0; p >>= 1) ++n;
    return n;
}

inline uint64_t load_le64(FarBytes p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
           static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
           static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

// Moves n bytes towards lower addresses (dst before src, or apart) in blocks
// of a constant size, which the compiler turns into plain moves. The window
// is shifted by the size of each step's output, most often exactly 4,096
// bytes, and a general block move (rep movsb) is slow on some processors
// when source and destination lie a multiple of 4 KB apart.
inline void move_down(FarBytes dst, FarBytes src, uint16_t n) {
    constexpr uint16_t chunk = 64;
    uint16_t k = 0;
    for (; static_cast<uint16_t>(n - k) >= chunk; k = static_cast<uint16_t>(k + chunk))
        platform::far_copy(dst + k, src + k, chunk);
    for (; k < n; ++k) dst[k] = src[k];
}

inline uint32_t fast_get(far_ptr<const uint32_t> fast, uint16_t i) { return fast[i]; }
inline void fast_put(far_ptr<uint32_t> fast, uint16_t i, uint32_t e) { fast[i] = e; }

// An entry for one symbol (or node, or fault) after `length` bits.
inline uint32_t fast_single(uint32_t kind, uint16_t value, uint16_t length) {
    return kind | static_cast<uint32_t>(value) << fast_value_shift | static_cast<uint32_t>(length) << 4 | length;
}

// Writes e into every entry of the lookup table whose low `depth` bits are
// `code`.
void fill_fast(far_ptr<uint32_t> fast, uint16_t code, uint16_t depth, uint32_t e) {
    for (uint16_t i = code; i < fast_size; i = static_cast<uint16_t>(i + (1u << depth))) fast_put(fast, i, e);
}

// Follows every path of up to fast_bits bits from the pair at `node`,
// reached after `depth` bits spelling `code`. The tree may be damaged (even
// cyclic); the depth limit bounds the work to 2^(fast_bits+1) visits.
void build_fast_from(far_ptr<uint32_t> fast, far_ptr<const uint16_t> table, uint16_t table_size,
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
void pair_literals(far_ptr<uint32_t> fast) {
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

// Copies a match of `length` bytes from `distance` back to output[out...].
// Bytes before the span come from the window. The caller has checked that
// more than `length` bytes of room are left; `spare` says whether writing up
// to 13 bytes beyond the match (still inside the room) is allowed, which lets
// the copy move eight bytes at a time. Reading up to 7 bytes beyond a part
// taken from the window stays inside the state block (the code table
// follows the window), and what such reads write is written over by the
// rest of the match or lies beyond it.
inline void copy_match(FarBytes output, uint16_t out, uint16_t distance, uint16_t length,
                       FarBytes window, bool spare) {
    if (distance > out) {
        uint16_t before = static_cast<uint16_t>(distance - out);   // 1 to 8,192
        uint16_t n = length < before ? length : before;
        FarBytes from = window + static_cast<uint16_t>(window_size - before);
        if (spare) {
            for (uint16_t k = 0; k < n; k = static_cast<uint16_t>(k + 8))
                platform::far_copy(output + static_cast<uint16_t>(out + k), from + k, 8);
        } else {
            for (uint16_t k = 0; k < n; ++k) output[static_cast<uint16_t>(out + k)] = from[k];
        }
        out = static_cast<uint16_t>(out + n);
        length = static_cast<uint16_t>(length - n);
        if (length == 0) return;
    }
    uint16_t k = 0;
    uint16_t step = distance;   // a multiple of the distance; blocks of 8 need 8 or more
    if (spare && distance < 8) {
        // The first bytes one by one, until a whole number of periods of at
        // least 8 bytes lies behind the copy.
        step = static_cast<uint16_t>(distance * ((8 + distance - 1) / distance));
        for (; k < step && k < length; ++k)
            output[static_cast<uint16_t>(out + k)] = output[static_cast<uint16_t>(out + k - distance)];
    }
    if (spare) {
        // Eight bytes at a time: each block's source lies `step` (8 or more,
        // a multiple of the distance) back and is written before it is read,
        // so this equals a byte copy.
        for (; k < length; k = static_cast<uint16_t>(k + 8))
            platform::far_copy(output + static_cast<uint16_t>(out + k),
                               output + static_cast<uint16_t>(out + k - step), 8);
    } else {
        for (; k < length; ++k)
            output[static_cast<uint16_t>(out + k)] = output[static_cast<uint16_t>(out + k - distance)];
    }
}

}  // namespace

void decoder_init(FarBytes state) {
    far_ptr<Method11State> s = platform::far_cast<Method11State>(state);
    s->resume_at = resume_size_low;
    s->bit_count = 0;
    s->bit_buffer = 0;
    s->count = 0;
    s->table_size = 0;
    s->position = first_position;
}

uint16_t decoder_step(FarBytes input, uint16_t* input_count, FarBytes output, uint16_t* output_count,
                      FarBytes state, uint16_t end_of_input) {
    far_ptr<Method11State> s = platform::far_cast<Method11State>(state);
    far_ptr<uint16_t> table = s->code_table;
    far_ptr<uint32_t> fast = platform::far_cast<Method11Derived>(state + derived_offset)->fast;
    FarBytes window = state;   // the window is the first field

    const uint16_t have = *input_count;   // bytes offered
    const uint16_t room = *output_count;  // bytes that may be written
    const uint32_t position = s->position;
    uint16_t in = 0;                      // bytes taken
    uint16_t out = 0;                     // bytes written
    uint16_t status = 0;

    // LOAD: the step fields into locals.
    uint8_t mode = s->resume_at;
    uint64_t hold = s->bit_buffer;        // bit_buffer; only the low `bits` bits are set
    uint16_t bits = s->bit_count;         // bit_count (bits used, while reading the table)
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
        (match_length < min_match || match_length > max_match || bits > 16))
        goto done;
    if (mode == resume_match_low && (distance_high >= distance_values || low_bits > max_low_bits))
        goto done;
    if (mode >= resume_walk && room == 0) goto leave;   // no room at all: nothing can be done

    for (;;) switch (mode) {
    case resume_size_low:
        if (in == have) goto need_input;
        table_size = input[in++];
        s->table_size = table_size;
        mode = resume_size_high;
        [[fallthrough]];
    case resume_size_high:
        if (in == have) goto need_input;
        table_size = static_cast<uint16_t>(table_size | input[in++] << 8);
        s->table_size = table_size;
        if (table_size < min_table_size || table_size > max_table_size) goto done;
        mode = resume_width;
        [[fallthrough]];
    case resume_width:
        if (in == have) goto need_input;
        entry_width = input[in++];
        if (entry_width > max_entry_width) goto done;
        entries_left = table_size;
        held = 0;
        bits = 0;
        hold = 0;
        mode = resume_table;
        [[fallthrough]];
    case resume_table:
        if (entry_width > max_entry_width || held > 2 || bits > 7 || entries_left > table_size ||
            table_size < min_table_size || table_size > max_table_size)
            goto done;
        // hold: the held bytes, first low; bits: bits used of the first.
        while (entries_left != 0) {
            while (static_cast<uint16_t>(held * 8u - bits) < entry_width) {
                if (in == have) goto need_input;   // at most two bytes are held now
                hold |= static_cast<uint64_t>(input[in++]) << (held * 8u);
                ++held;
            }
            uint16_t v = static_cast<uint16_t>((hold >> bits) & ((1u << entry_width) - 1u));
            bits = static_cast<uint16_t>(bits + entry_width);
            while (bits >= 8) {
                hold >>= 8;
                bits = static_cast<uint16_t>(bits - 8);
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
        build_fast_from(fast, table, table_size, static_cast<uint16_t>(table_size - 2), 0, 0);
        pair_literals(fast);
        // The unused bits of a partly used byte start the bit buffer.
        if (held != 0) {
            hold >>= bits;
            bits = static_cast<uint16_t>(8 - bits);
        } else {
            hold = 0;
            bits = 0;
        }
        mode = resume_after_literal;
        [[fallthrough]];
    case resume_after_literal:
        // The next symbol starts here. Fast loop first, when input allows.
        if (have - in >= fast_input_margin) {
            uint64_t h = hold;        // wide bit buffer; low nb bits valid
            uint16_t nb = bits;       // bits valid in h
            uint16_t vc = bits;       // bit_count of the careful path
            uint16_t ip = in;         // bytes read into h
            uint16_t symbol = 0;
            for (;;) {
                if (have - ip < fast_input_margin) break;
                h |= load_le64(input + ip) << nb;
                ip = static_cast<uint16_t>(ip + ((63u - nb) >> 3));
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
                        mode = resume_after_literal;
                        goto fast_leave;
                    }
                    continue;
                }
                uint16_t n = static_cast<uint16_t>(e & 15u);
                h >>= n;
                nb = static_cast<uint16_t>(nb - n);
                vc = static_cast<uint16_t>((vc - n) & 15u);
                if ((e & fast_kind_mask) == fast_kind_leaf) {
                    symbol = static_cast<uint16_t>((e >> fast_value_shift) & fast_value_max);
                } else if ((e & fast_kind_mask) == fast_kind_node) {
                    // A code longer than fast_bits: walk on bit by bit.
                    node = static_cast<uint16_t>((e >> fast_value_shift) & fast_value_max);
                    for (;;) {
                        if (nb < 32) {
                            if (have - ip < fast_input_margin) {
                                mode = resume_walk;
                                goto fast_leave;
                            }
                            h |= load_le64(input + ip) << nb;
                            ip = static_cast<uint16_t>(ip + ((63u - nb) >> 3));
                            nb = static_cast<uint16_t>(nb | 56u);
                        }
                        uint16_t index = static_cast<uint16_t>(node + (h & 1u));
                        h >>= 1;
                        --nb;
                        vc = static_cast<uint16_t>((vc - 1u) & 15u);
                        if (index >= table_size) {
                            status = 1;
                            goto fast_leave;
                        }
                        uint16_t t = table[index];
                        if (t & leaf_flag) {
                            symbol = static_cast<uint16_t>(t & leaf_symbol_mask);
                            break;
                        }
                        node = t;
                    }
                    if (symbol < end_symbol) {
                        output[out++] = static_cast<uint8_t>(symbol);
                        if (out == room) {
                            mode = resume_after_literal;
                            goto fast_leave;
                        }
                        continue;
                    }
                } else {
                    status = 1;   // the walk would read past the table
                    goto fast_leave;
                }
                if (symbol == end_symbol || symbol > last_symbol) {
                    status = 1;
                    goto fast_leave;
                }
                match_length = static_cast<uint16_t>(symbol - match_length_bias);
                if (vc < 8) vc = static_cast<uint16_t>(vc + 8);
                if (room - out <= match_length) {
                    mode = resume_match_room;
                    goto fast_leave;
                }
                {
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
                    copy_match(output, out, distance, match_length, window,
                               room - out >= match_length + 14);
                    out = static_cast<uint16_t>(out + match_length);
                }
            }
            // Input for the fast loop ran short at a symbol boundary.
            mode = resume_after_literal;
        fast_leave:
            // Give back the bytes read ahead of the careful path.
            ip = static_cast<uint16_t>(ip - ((nb - vc) >> 3));
            in = ip;
            hold = vc == 0 ? 0 : h & (~static_cast<uint64_t>(0) >> (64 - vc));
            bits = vc;
            if (status == 1) goto done;
            if (mode == resume_after_literal && out == room) goto leave;
            if (mode == resume_match_room) goto leave;
            if (mode == resume_walk) break;   // continue the walk carefully
        }
        node = static_cast<uint16_t>(table_size - 2);   // the root pair
        mode = resume_walk;
        [[fallthrough]];
    case resume_walk: {
        uint16_t symbol;
        for (;;) {
            if (bits == 0) {
                if (have - in >= 2) {
                    hold = static_cast<uint64_t>(input[in] | input[static_cast<uint16_t>(in + 1)] << 8);
                    in = static_cast<uint16_t>(in + 2);
                    bits = 16;
                } else if (have - in == 1) {
                    hold = input[in++];
                    bits = 8;
                } else {
                    goto need_input;   // node kept
                }
            }
            uint16_t index = static_cast<uint16_t>(node + (hold & 1u));
            hold >>= 1;
            --bits;
            if (index >= table_size) goto done;   // the pair reaches past the table
            uint16_t e = table[index];
            if (e & leaf_flag) {
                symbol = static_cast<uint16_t>(e & leaf_symbol_mask);
                break;
            }
            node = e;
        }
        if (symbol < end_symbol) {
            output[out++] = static_cast<uint8_t>(symbol);
            mode = resume_after_literal;
            if (out == room) goto leave;
            break;
        }
        if (symbol == end_symbol || symbol > last_symbol) goto done;
        match_length = static_cast<uint16_t>(symbol - match_length_bias);
        mode = resume_match_code;
    }
        [[fallthrough]];
    case resume_match_code:
        if (bits < 8) {
            if (in < have) {
                hold |= static_cast<uint64_t>(input[in++]) << bits;
                bits = static_cast<uint16_t>(bits + 8);
            } else if (!end_of_input) {
                goto need_input;
            }
            // Otherwise the data has ended: only the bits held are real.
        }
        mode = resume_match_room;
        [[fallthrough]];
    case resume_match_room:
        if (room - out <= match_length) goto leave;
        distance_high = distance_code_lookup[hold & 0xFFu];
        if (distance_code_lengths[distance_high] > bits) goto done;   // code word past the end
        hold >>= distance_code_lengths[distance_high];
        bits = static_cast<uint16_t>(bits - distance_code_lengths[distance_high]);
        low_bits = low_bits_at(position + out);
        mode = resume_match_low;
        [[fallthrough]];
    case resume_match_low: {
        // The room was checked before the distance code, but a step that
        // resumes here may be offered less: check it again (a room above 60
        // always passes), or the match would be written past the room.
        if (room - out <= match_length) goto leave;
        if (bits < low_bits) {
            if (in < have) {
                hold |= static_cast<uint64_t>(input[in++]) << bits;
                bits = static_cast<uint16_t>(bits + 8);
            } else if (!end_of_input) {
                goto need_input;
            } else {
                goto done;   // the low bits lie past the end of the data
            }
        }
        uint16_t low = static_cast<uint16_t>(hold & ((1u << low_bits) - 1u));
        hold >>= low_bits;
        bits = static_cast<uint16_t>(bits - low_bits);
        uint16_t distance = static_cast<uint16_t>((distance_high << low_bits) + low + 1u);
        copy_match(output, out, distance, match_length, window, false);
        out = static_cast<uint16_t>(out + match_length);
        mode = resume_after_literal;
        break;
    }
    default:
        goto done;   // not a resume point of this decoder
    }

need_input:
    // Every byte offered has been taken. Without more to come the entry ends
    // with what has been written.
    if (end_of_input) goto done;

leave:
    // RESTORE: status 0. Store the step fields, bring the window up to date.
    s->resume_at = mode;
    s->bit_buffer = static_cast<uint16_t>(hold);
    s->bit_count = static_cast<uint8_t>(bits);
    s->count = count;
    s->width = static_cast<uint8_t>(width);
    s->extra = static_cast<uint8_t>(extra);
    if (out >= window_size) {
        move_down(window, output + static_cast<uint16_t>(out - window_size), window_size);
    } else if (out != 0) {
        move_down(window, window + out, static_cast<uint16_t>(window_size - out));
        move_down(window + static_cast<uint16_t>(window_size - out), output, out);
    }
    goto counts;

done:
    status = 1;

counts:
    {
        uint32_t p = position + out;
        s->position = static_cast<uint16_t>(p > max_position ? max_position : p);
    }
    *input_count = in;
    *output_count = out;
    return status;
}

}  // namespace method11
