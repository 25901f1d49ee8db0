// Method 10 decoder: LZW with a dictionary of up to 7,935 slots, codes of 1
// to 13 bits, two code layouts chosen by the share of dictionary codes among
// the last 500, reuse of little-used slots by an ageing scan once the
// dictionary is full, and a run-length layer over the bytes it yields.
//
// Owns: the layout of the state block and everything in it. Guarantees: the
// bytes and the resumability of the format down to the bit; every table
// access stays inside its table, whatever the input; every call uses up
// input, writes output or ends the entry. Relies on: decoder_init before the
// first step of an entry, at least one byte of room per call, and a byte
// that was only partly used being offered again at the head of the next
// call's input.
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
#include "decoders/method10.h"

#include "decoders/method10_format.h"

namespace method10 {
namespace {

using platform::far_cast;
using platform::far_ptr;

// The state block: the scalar fields in their order and widths, then the
// tables, packed; nothing outside it survives a call.
struct [[gnu::packed]] Method10State {
    uint8_t code_bits;      // width of the next dictionary code, 1 .. 13
    uint16_t width_limit;   // last_code at which code_bits grows
    uint8_t flagged;        // 1 = flagged layout, 0 = offset layout
    uint16_t last_code;     // highest slot assigned, 0 .. 7,935
    uint16_t first_byte;    // first byte of the string expanded last
    int16_t prev_code;      // the code before the current one; 0 = none yet
    int16_t cur_code;       // value being assembled, then the code just read
    uint16_t scan_pos;      // slot where the last reuse scan stopped
    uint16_t stack_depth;   // bytes on decode_stack not yet taken
    int16_t dict_count;     // 1s in history
    uint16_t history_pos;   // next history slot to overwrite
    uint16_t run_pending;   // a marker was taken; the next byte is its count
    uint16_t run_left;      // copies of last_byte still to write
    uint16_t last_byte;     // byte written last as itself
    uint16_t bit_pos;       // bits of the current input byte taken; inside a
                            // value cut by the input's end, the bits missing
    uint16_t flag_bit;      // flag of the code being read
    uint16_t bit_shift;     // bits wanted for the value; once cut, gathered
    uint16_t resume_at;     // ResumePoint
    uint8_t decode_stack[table_size];  // string being written, first byte on top;
                                       // between codes, the length hints
    int16_t prefix[table_size];
    uint8_t suffix[table_size];
    uint8_t age[table_size];
    uint8_t history[history_size];  // ring: 1 = dictionary code, 0 = literal
};
// Scalars: 1+2+1 + 15*2 = 34. Tables: 7,936 (decode_stack) + 15,872
// (prefix) + 7,936 (suffix) + 7,936 (age) + 500 (history) = 40,180.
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

// Eight bytes at any offset of a block, as one little-endian word. The fast
// paths move and test the bytes of a string, or the ages of eight slots, a
// word at a time instead of a byte at a time; they give the same bytes.
struct [[gnu::packed]] Bytes8 {
    uint64_t v;
};
inline uint64_t get8(platform::FarBytes at) { return far_cast<Bytes8>(at)->v; }
inline void put8(platform::FarBytes at, uint64_t v) { far_cast<Bytes8>(at)->v = v; }

// Offsets of the tables in the block, for the word accesses. A word read
// that ends at the stack bottom starts inside the scalar fields.
constexpr uint16_t stack_at = __builtin_offsetof(Method10State, decode_stack);
constexpr uint16_t age_at = __builtin_offsetof(Method10State, age);
static_assert(stack_at >= 7);

constexpr uint64_t every_byte = 0x0101010101010101u;  // 1 in each byte
constexpr uint64_t high_bits = 0x8080808080808080u;   // top bit of each byte
constexpr uint64_t all_markers = every_byte * run_marker;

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

// Expands code (not the end code) onto the stack, last byte at the bottom,
// and gives its length. The ages along the chain become 4. first_byte gets
// the string's first byte (0xFFFF when it stands for an undefined code);
// word gets the last eight bytes pushed, the string's first byte lowest, so
// that a string of up to eight bytes can go out from there.
template <class Code, class Count>
[[gnu::always_inline]] inline Count expand(far_ptr<Method10State> s, Code code, Count last_code, Count& first_byte,
                                           uint64_t& word) {
    far_ptr<uint8_t> const stack = s->decode_stack;
    if (code < 0) {
        first_byte = static_cast<uint8_t>(~code);
        stack[0] = static_cast<uint8_t>(first_byte);
        word = first_byte;
        return 1;
    }
    if (static_cast<Count>(code) > last_code) {
        first_byte = undefined_first;
        stack[0] = undefined_byte;
        word = undefined_byte;
        return 1;
    }
    int16_t x = static_cast<int16_t>(code);  // link being followed, a slot
    Count depth = 0;
    uint64_t w = 0;
    // A chain that comes back to a slot it has passed loops. The slot it
    // is compared with moves on at every power of two of the steps (Brent's
    // cycle finding), so that a loop shows after at most twice as many
    // steps as the chain has slots, every one of them walked (and aged),
    // instead of after all 7,935.
    int16_t mark = x;
    Count lap = 1, since = 0;
    do {
        uint8_t c = s->suffix[x];
        s->age[x] = age_used;
        stack[depth++] = c;
        w = w << 8 | c;
        x = s->prefix[x];
        if (x == mark) [[unlikely]] {
            depth = max_slot;
            break;
        }
        if (++since == lap) [[unlikely]] {
            mark = x;
            lap = static_cast<Count>(lap * 2);
            since = 0;
        }
    } while (static_cast<uint16_t>(x - 1) < max_slot && depth < max_slot);
    if (x <= 0) {
        first_byte = static_cast<uint8_t>(~x);
    } else if (static_cast<uint16_t>(x) > max_slot) {
        first_byte = undefined_first;  // a link outside the tables
    } else {
        depth = 0;  // a chain that loops
        w = 0;
        first_byte = undefined_first;
    }
    stack[depth++] = static_cast<uint8_t>(first_byte);
    word = w << 8 | static_cast<uint8_t>(first_byte);
    return depth;
}

// The history ring and its count after a code; gives the layout the count
// asks for (1 = flagged).
template <class Code, class Count, class Signed>
[[gnu::always_inline]] inline Count record_code(far_ptr<Method10State> s, Code code, Count& history_pos,
                                                Signed& dict_count) {
    Signed is_dict = code > 0 ? 1 : 0;
    Signed was_dict = s->history[history_pos] == 1 ? 1 : 0;
    s->history[history_pos] = static_cast<uint8_t>(is_dict);
    dict_count = static_cast<Signed>(dict_count + is_dict - was_dict);
    history_pos = history_pos + 1 == history_size ? 0 : static_cast<Count>(history_pos + 1);
    return dict_count < offset_threshold ? 1 : 0;
}

// The reuse scan, once the dictionary is full: from scan_pos + 1 upward,
// wrapping from 7,935 to 1, the first slot of lowest age is chosen and every
// slot visited ages by one (0 becoming 255); the scan stops after a slot
// whose age becomes 0, or after a full cycle back to scan_pos, and scan_pos
// becomes the slot where it stopped. Gives the chosen slot, its age already
// set to 2 for the entry it is about to hold.
//
// Most scans stop within a few slots, at the first slot of age 1; every
// slot before it has age 0 or at least 2, so the chosen slot is the first
// of age 0 before it, or else the stopping slot. When the stop lies within
// the next scan_words words of eight slots, below the wrap, the scan goes a
// word at a time: the words before the stop's are visited whole. Otherwise
// (a long scan, the wrap, a full cycle) it goes a slot at a time.
constexpr uint16_t scan_words = 4;

template <class Count>
[[gnu::always_inline]] inline Count reuse_slot(platform::FarBytes state, Count& scan_pos) {
    far_ptr<uint8_t> const age = far_cast<Method10State>(state)->age;
    Count k = static_cast<Count>(scan_pos + 1);
    if (k + 8 * scan_words - 1 <= max_slot) [[likely]] {
        platform::FarBytes at = state + static_cast<uint16_t>(age_at + k);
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
                if (++n == scan_words) goto by_slots;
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
by_slots:
    Count lowest = age_above_all;
    Count slot = 0;
    k = scan_pos;
    for (;;) {
        k = k == max_slot ? 1 : static_cast<Count>(k + 1);
        uint8_t a = age[k];
        if (a < lowest) {
            lowest = a;
            slot = k;
        }
        a = static_cast<uint8_t>(a - 1);
        age[k] = a;
        if (a == 0 || k == scan_pos) break;
    }
    scan_pos = k;
    age[slot] = age_new;
    return slot;
}

// Takes bytes from the top of the stack through the run-length layer into
// the room, a run waiting in run_left first. Gives resume_code once the
// stack is empty and no run is left (the dictionary update follows, whether
// or not room remains), resume_run when the room filled inside a run, and
// resume_stack when it filled with bytes left on the stack.
template <class Count>
[[gnu::always_inline]] inline uint16_t take_stack(far_ptr<const uint8_t> stack, Count& depth,
                                                  far_ptr<uint8_t>& out_next, far_ptr<uint8_t> out_end,
                                                  Count& run_pending, Count& run_left, Count& last_byte) {
    for (;;) {
        if (run_left != 0) {
            Count room = static_cast<Count>(out_end - out_next);
            Count n = run_left < room ? run_left : room;
            run_left = static_cast<Count>(run_left - n);
            while (n-- != 0) *out_next++ = static_cast<uint8_t>(last_byte);
            if (run_left != 0) return resume_run;
        }
        if (depth == 0) return resume_code;
        if (out_next == out_end) return resume_stack;
        if (run_pending) {
            uint8_t n = stack[--depth];
            run_pending = 0;
            if (n == run_count_literal) {
                *out_next++ = run_marker;
            } else {
                run_left = static_cast<Count>(n - 1);
            }
            continue;
        }
        // Plain bytes, as many as the room takes, up to a marker.
        Count room = static_cast<Count>(out_end - out_next);
        Count stop = depth > room ? static_cast<Count>(depth - room) : 0;
        Count top = depth;
        while (depth > stop && stack[depth - 1] != run_marker) *out_next++ = stack[--depth];
        if (depth != top) last_byte = stack[depth];
        if (depth > stop) {
            --depth;  // the marker
            run_pending = 1;
        }
    }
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
[[gnu::always_inline]] inline Count counted_walk(far_ptr<Method10State> s, Code code, Count want,
                                                 far_ptr<uint8_t> out, Count& first_byte) {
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

// Longest code in bits, flag included, and the bytes offered that let the
// fast loop top hold up by one eight-byte word without testing for the end
// of the input.
constexpr uint16_t longest_code = 1 + max_code_bits;
constexpr uint16_t fast_input = 8;
static_assert(longest_code <= 56, "a top-up to 56 bits or more holds the longest code");
// Room the fast loop needs before a code: a string of up to eight bytes goes
// out as one eight-byte word; a longer one needs its length and seven more,
// tested after the expansion.
constexpr uint16_t fast_room = 8;
constexpr uint16_t max_hint = 255;

// What decoder_step hands the fast loop and takes back: the locals it works
// on in the steady state.
struct Hot {
    far_ptr<const uint8_t> in_next;
    far_ptr<const uint8_t> in_end;
    far_ptr<uint8_t> out_next;
    far_ptr<uint8_t> out_end;
    uint64_t hold;
    uint16_t bits;
    uint16_t code_bits;
    uint16_t width_limit;
    uint16_t last_code;
    int16_t cur_code;
    int16_t prev_code;
    uint16_t first_byte;
    uint16_t depth;
    uint16_t scan_pos;
    uint16_t history_pos;
    int16_t dict_count;
    uint16_t last_byte;
    uint16_t run_pending;
    uint16_t run_left;
};

// Why the fast loop gave back control.
enum FastExit : uint16_t {
    fast_stopped,   // less input or room than it needs; no code read
    fast_expanded,  // the room filled with bytes of a string, or of a run, left
    fast_end_code,  // the end code was read
    fast_switch,    // the layout changed (width_limit already that of the other), or
                    // the dictionary became full
};

// What slow_string gives back to the fast loop: its locals after the string.
struct SlowString {
    far_ptr<uint8_t> out_next;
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
[[gnu::noinline]] SlowString slow_string(platform::FarBytes state, Code cur_code, Count last_code,
                                         far_ptr<uint8_t> out_next, far_ptr<uint8_t> out_end, Count run_pending,
                                         Count last_byte) {
    far_ptr<Method10State> const s = far_cast<Method10State>(state);
    Count room = static_cast<Count>(out_end - out_next);
    Count first_byte = 0;
    Count run_left = 0;
    uint64_t word;
    Count depth = expand(s, cur_code, last_code, first_byte, word);
    Count len = depth;
    if (run_pending == 0 && (depth <= 8 || depth + 7 <= room) &&
        zero_byte_flags(word ^ all_markers) == 0) [[likely]] {  // above a short string word holds 0s
        put8(platform::FarBytes{out_next}, word);
        Count done = 8;
        for (; done < depth; done += 8) {
            uint64_t w = __builtin_bswap64(get8(state + static_cast<uint16_t>(stack_at + depth - done - 8)));
            if (zero_byte_flags(w ^ all_markers) != 0) break;
            put8(platform::FarBytes{out_next + done}, w);
        }
        done = done < depth ? done : depth;
        out_next += done;
        depth -= done;
        last_byte = s->decode_stack[depth];
    }
    uint16_t full = 0;
    if (depth != 0 && take_stack(far_ptr<const uint8_t>(s->decode_stack), depth, out_next, out_end, run_pending,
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

// The fast loop: whole codes, one after another, for one layout and with
// the dictionary either filling or full (then code_bits is 13 and
// last_code 7,935), after the first code of the entry. Entry assumptions,
// tested before each code: fast_input bytes offered and fast_room bytes of
// room. hold is topped up by one word: its bits above the count are those
// of the next bytes, not yet counted, so a later pull sets them again to the
// same values. A slot's string goes out by a walk counted by its length
// hint, a plain literal straight from its code; the other strings go
// through slow_string. A string or run that fills the room is left to the
// careful path.
// Gives the same bytes, tables and fields as the careful path. Kept out of
// line: its registers are then its own, not those of the whole step; and
// aligned, so that its loops lie alike in every program that links it (the
// walk is short and sensitive to where its branches fall).
template <bool Flagged, bool Full>
[[gnu::noinline, gnu::aligned(64)]] uint16_t fast_codes(platform::FarBytes state, Hot& h) {
    // The hot locals are of the machine's own width: no 16-bit wrapping is
    // needed, since every value stays within its field's range.
    using Count = uint_fast16_t;
    using Code = int_fast16_t;
    far_ptr<Method10State> const s = far_cast<Method10State>(state);
    far_ptr<const uint8_t> in_next = h.in_next;
    far_ptr<const uint8_t> const in_end = h.in_end;
    far_ptr<uint8_t> out_next = h.out_next;
    far_ptr<uint8_t> const out_end = h.out_end;
    uint64_t hold = h.hold;
    Count bits = h.bits;
    Count code_bits = Full ? max_code_bits : h.code_bits;
    Count width_limit = h.width_limit;
    Count last_code = Full ? max_slot : h.last_code;
    Code cur_code = h.cur_code;
    Code prev_code = h.prev_code;
    Count first_byte = h.first_byte;
    Count depth = 0;
    Count scan_pos = h.scan_pos;
    // The history position and count in one register: the count times
    // 1,024 plus the position (below 500), up to 512,000.
    uint_fast32_t history = static_cast<uint_fast32_t>(h.dict_count) << 10 | h.history_pos;
    // last_byte is wanted only by the run-length layer and on the way out:
    // it waits in h.last_byte, not in a register.
    Count run_pending = h.run_pending;
    Count run_left = 0;
    uint16_t why;

    for (;;) {
        if (in_end - in_next < fast_input || out_end - out_next < fast_room) [[unlikely]] {
            why = fast_stopped;
            break;
        }
        hold |= get8(platform::FarBytes{const_cast<uint8_t*>(in_next)}) << bits;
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
            __builtin_prefetch(far_cast<const uint8_t>(state + static_cast<uint16_t>(stack_at + next)));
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
                h.last_byte = s->suffix[cur_code];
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
                h.last_byte = static_cast<uint16_t>(literal);
                len = 1;
            } else {
                SlowString r = slow_string<Count, Code>(state, cur_code, last_code, out_next, out_end, run_pending,
                                                        Count{h.last_byte});
                out_next = r.out_next;
                len = r.len;
                first_byte = r.first_byte;
                run_pending = r.run_pending;
                h.last_byte = r.last_byte;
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

    h.in_next = in_next;
    h.out_next = out_next;
    h.hold = hold;
    h.bits = static_cast<uint16_t>(bits);
    h.code_bits = static_cast<uint16_t>(code_bits);
    h.width_limit = static_cast<uint16_t>(width_limit);
    h.last_code = static_cast<uint16_t>(last_code);
    h.cur_code = static_cast<int16_t>(cur_code);
    h.prev_code = static_cast<int16_t>(prev_code);
    h.first_byte = static_cast<uint16_t>(first_byte);
    h.depth = static_cast<uint16_t>(depth);
    h.scan_pos = static_cast<uint16_t>(scan_pos);
    h.history_pos = static_cast<uint16_t>(history & 1023);
    h.dict_count = static_cast<int16_t>(history >> 10);
    h.run_pending = static_cast<uint16_t>(run_pending);
    h.run_left = static_cast<uint16_t>(run_left);
    return why;
}

}  // namespace

uint16_t decoder_state_size() { return sizeof(Method10State); }

void decoder_init(platform::FarBytes state) {
    far_ptr<Method10State> s = far_cast<Method10State>(state);
    s->code_bits = first_code_bits;
    s->flagged = 1;
    s->width_limit = width_limit_for(true, first_code_bits);
    s->last_code = 0;
    s->prev_code = 0;
    s->scan_pos = 1;
    s->stack_depth = 0;
    s->dict_count = 0;
    s->history_pos = 0;
    s->run_pending = 0;
    s->last_byte = 0;
    s->bit_pos = 0;
    s->resume_at = resume_code;
    platform::far_fill(state + static_cast<uint16_t>(__builtin_offsetof(Method10State, history)), 0,
                       history_size);
}

// Bit reader of the careful path. hold keeps bits pulled from the input,
// the next one lowest; bits counts them. A byte is pulled only when a value
// needs more bits than hold has.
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
        while (bits < (n)) {                                         \
            if (in_next == in_end) goto out_of_input;                \
            hold |= static_cast<uint64_t>(*in_next++) << bits;       \
            bits += 8;                                               \
        }                                                            \
    } while (0)
// The lowest n bits of hold, as a value read first bit lowest.
#define BITS(n) (static_cast<uint32_t>(hold) & ((1u << (n)) - 1))
#define DROPBITS(n)       \
    do {                  \
        hold >>= (n);     \
        bits -= (n);      \
    } while (0)

uint16_t decoder_step(platform::FarBytes input, uint16_t* input_count, platform::FarBytes output,
                      uint16_t* output_count, platform::FarBytes state, uint16_t end_of_input) {
    far_ptr<Method10State> const s = far_cast<Method10State>(state);
    far_ptr<const uint8_t> const in_first = far_cast<const uint8_t>(input);
    far_ptr<const uint8_t> in_next = in_first;  // next byte to pull into hold
    far_ptr<const uint8_t> const in_end = in_first + *input_count;
    far_ptr<uint8_t> const out_first = far_cast<uint8_t>(output);
    far_ptr<uint8_t> out_next = out_first;      // next byte of room
    far_ptr<uint8_t> const out_end = out_first + *output_count;
    far_ptr<uint8_t> const stack = s->decode_stack;
    const bool last_input = (end_of_input & 0xFF) != 0;

    // LOAD: the fields into locals.
    uint16_t mode = s->resume_at;             // resume point
    uint16_t code_bits = s->code_bits;        // width of dictionary codes
    uint16_t width_limit = s->width_limit;    // last_code at which code_bits grows
    uint16_t flagged = s->flagged;            // layout
    uint16_t last_code = s->last_code;        // highest slot assigned
    uint16_t first_byte = s->first_byte;      // first byte of the last string
    int16_t prev_code = s->prev_code;         // code before the current one
    int16_t cur_code = s->cur_code;           // code being written
    uint16_t scan_pos = s->scan_pos;          // where the reuse scan stopped
    uint16_t depth = s->stack_depth;          // bytes on the stack
    int16_t dict_count = s->dict_count;       // dictionary codes in history
    uint16_t history_pos = s->history_pos;    // next history slot
    uint16_t run_pending = s->run_pending;    // next byte taken is a count
    uint16_t run_left = 0;                    // copies of last_byte to write
    uint16_t last_byte = s->last_byte;        // byte written last as itself
    uint16_t flag_bit = s->flag_bit;          // flag of the code being read
    uint16_t bit_pos = s->bit_pos;            // bits gone from the head byte
    uint16_t bit_shift = s->bit_shift;        // bits gathered of a cut value
    uint16_t wanted = 0;                      // bits of the value being read
    uint64_t hold = 0;                        // bit buffer
    uint16_t bits = 0;                        // bits in hold
    uint64_t word = 0;                        // see expand()
    uint16_t result = 0;                      // 1 = entry complete

    // Fields that index the tables or size a shift are checked once, so that
    // a block no init has prepared cannot reach outside the tables.
    if (code_bits < first_code_bits || code_bits > max_code_bits || last_code > max_slot ||
        scan_pos < 1 || scan_pos > max_slot || depth > table_size || history_pos >= history_size ||
        mode > resume_value_bits) {
        result = 1;
        goto leave;
    }
    if (mode == resume_value_byte || mode == resume_value_bits) {
        // Inside a value: its bits so far come back into hold.
        bits = bit_shift;
        wanted = static_cast<uint16_t>(bit_shift + bit_pos);
        if (bits == 0 || bit_pos == 0 || wanted > max_code_bits) {
            result = 1;
            goto leave;
        }
        hold = static_cast<uint16_t>(cur_code) & ((1u << bits) - 1);
    } else {
        if (mode == resume_value) {
            wanted = bit_shift;
            if (wanted == 0 || wanted > max_code_bits) {
                result = 1;
                goto leave;
            }
        }
        if (mode == resume_run) run_left = s->run_left;
        // The byte partly used by the last call comes first again.
        uint16_t gone = bit_pos & 7;
        if (gone != 0 && in_next != in_end) {
            hold = static_cast<uint64_t>(*in_next++ >> gone);
            bits = static_cast<uint16_t>(8 - gone);
        }
    }

    for (;;) {
        switch (mode) {
        case resume_code:
            // A code is read only while room remains; with the room full,
            // the entry is complete if no input is left to read.
            if (out_next == out_end) {
                if (last_input && in_next == in_end && bits == 0) result = 1;
                goto leave;
            }
            if (prev_code != 0) {
                Hot h{in_next,   in_end,    out_next,  out_end,  hold,       bits,        code_bits,
                      width_limit, last_code, cur_code,  prev_code, first_byte, depth,       scan_pos,
                      history_pos, dict_count, last_byte, run_pending, 0};
                uint16_t why;
                for (;;) {
                    if (h.last_code == max_slot) {
                        why = flagged ? fast_codes<true, true>(state, h) : fast_codes<false, true>(state, h);
                    } else {
                        why = flagged ? fast_codes<true, false>(state, h) : fast_codes<false, false>(state, h);
                    }
                    if (why != fast_switch) break;
                    flagged = h.dict_count < offset_threshold ? 1 : 0;
                }
                in_next = h.in_next;
                out_next = h.out_next;
                hold = h.hold;
                bits = h.bits;
                code_bits = h.code_bits;
                width_limit = h.width_limit;
                last_code = h.last_code;
                cur_code = h.cur_code;
                prev_code = h.prev_code;
                first_byte = h.first_byte;
                depth = h.depth;
                scan_pos = h.scan_pos;
                history_pos = h.history_pos;
                dict_count = h.dict_count;
                last_byte = h.last_byte;
                run_pending = h.run_pending;
                run_left = h.run_left;
                if (why == fast_end_code) {
                    result = 1;
                    goto leave;
                }
                if (why == fast_expanded) {
                    mode = resume_stack;
                    break;
                }
                if (out_next == out_end) break;  // the room check again
            }
            mode = resume_flag;
            [[fallthrough]];

        case resume_flag:
            if (flagged) {
                NEEDBITS(1);
                flag_bit = static_cast<uint16_t>(hold & 1);
                DROPBITS(1);
                wanted = flag_bit ? code_bits : literal_bits;
            } else {
                wanted = code_bits;
            }
            mode = resume_value;
            [[fallthrough]];

        case resume_value:
        case resume_value_byte:
        case resume_value_bits: {
            NEEDBITS(wanted);
            uint16_t v = static_cast<uint16_t>(BITS(wanted));
            DROPBITS(wanted);
            if (flagged) {
                cur_code = flag_bit ? static_cast<int16_t>(v) : static_cast<int16_t>(-1 - v);
            } else {
                cur_code = static_cast<int16_t>(v - offset_bias);
            }
            if (cur_code == 0) {
                // The end code: the entry is complete, and every byte offered
                // in this call counts as used.
                result = 1;
                goto leave;
            }
            depth = expand(s, cur_code, last_code, first_byte, word);
            mode = resume_stack;
            [[fallthrough]];
        }

        case resume_stack:
        case resume_run:
            // Take bytes from the top of the stack through the run-length
            // layer; with bytes or a run left and the room full the step
            // stops.
            mode = take_stack(far_ptr<const uint8_t>(stack), depth, out_next, out_end, run_pending, run_left,
                              last_byte);
            if (mode != resume_code) goto leave;

            // Dictionary update, after every code but the first.
            if (prev_code != 0) {
                uint16_t want_flagged = record_code(s, cur_code, history_pos, dict_count);
                if (want_flagged != flagged) {
                    flagged = want_flagged;
                    width_limit = width_limit_for(flagged, static_cast<uint8_t>(code_bits));
                }
                uint16_t slot;  // the slot this update fills
                if (last_code < max_slot) {
                    slot = ++last_code;
                    if (last_code >= width_limit) {
                        ++code_bits;
                        width_limit = width_limit_for(flagged, static_cast<uint8_t>(code_bits));
                    }
                    s->age[slot] = age_new;
                } else {
                    slot = reuse_slot(state, scan_pos);
                }
                s->prefix[slot] = prev_code;
                s->suffix[slot] = static_cast<uint8_t>(first_byte);
            }
            prev_code = cur_code;
            mode = resume_code;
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
    } else if (mode != resume_flag && bits != 0) {
        cur_code = static_cast<int16_t>(BITS(bits));
        bit_shift = bits;
        bit_pos = static_cast<uint16_t>(wanted - bits);
        mode = bit_pos >= 8 ? resume_value_byte : resume_value_bits;
    } else {
        bit_shift = wanted;
        bit_pos = 0;
    }

leave:
    // RESTORE: on a return of 0 the fields go back into the block. Stopped
    // for room, the unread bits in hold go back as the bytes they came from.
    if (result == 0) {
        if (mode == resume_code || mode == resume_stack || mode == resume_run) {
            in_next -= (bits + 7) >> 3;
            bit_pos = static_cast<uint16_t>((8 - (bits & 7)) & 7);
        }
        s->code_bits = static_cast<uint8_t>(code_bits);
        s->width_limit = width_limit;
        s->flagged = static_cast<uint8_t>(flagged);
        s->last_code = last_code;
        s->first_byte = first_byte;
        s->prev_code = prev_code;
        s->cur_code = cur_code;
        s->scan_pos = scan_pos;
        s->stack_depth = depth;
        s->dict_count = dict_count;
        s->history_pos = history_pos;
        s->run_pending = run_pending;
        s->run_left = run_left;
        s->last_byte = last_byte;
        s->bit_pos = bit_pos;
        s->flag_bit = flag_bit;
        s->bit_shift = bit_shift;
        s->resume_at = mode;
    } else {
        in_next = in_end;  // all offered bytes count as used
    }
    *input_count = static_cast<uint16_t>(in_next - in_first);
    *output_count = static_cast<uint16_t>(out_next - out_first);
    return result;
}

#undef NEEDBITS
#undef BITS
#undef DROPBITS

}  // namespace method10
