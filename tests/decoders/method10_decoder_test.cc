// The method 10 decoder: one-line streams for each rule of the format and
// for what the decoder does with streams the format leaves open, the state
// block's layout as the fields stand after a cut, codes cut at every byte,
// and the decoder against the reference decoder. Expected output is written
// out by hand or comes from the reference decoder, which shares no code with
// the decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoders/method10.h"
#include "tests/support/bit_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_driver.h"
#include "tests/support/method10_reference.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

const Decoder& m10 = *decoders::decoder_for(method10::method_number);

// Builds streams of the flagged layout code by code, with code_bits as the
// decoder keeps it (it grows when last_code reaches 2^code_bits). Valid while
// a stream sends fewer than 375 dictionary codes in any 500, which every
// stream built here does.
class FlaggedStream {
public:
    FlaggedStream& literal(uint8_t b) {
        w_.put(0, 1);  // flag 0: a literal
        w_.put(b, 8);
        return after_code();
    }
    FlaggedStream& literals(const Bytes& bs) {
        for (uint8_t b : bs) literal(b);
        return *this;
    }
    FlaggedStream& slot(uint32_t v) {
        w_.put(1, 1);  // flag 1: a dictionary code (or the end code, 0)
        w_.put(v, bits_);
        return after_code();
    }
    Bytes end() {
        w_.put(1, 1);
        w_.put(0, bits_);  // the end code
        return w_.bytes();
    }
    Bytes cut() const { return w_.bytes(); }  // no end code
    // The writer, for the codes of a stream that has left the flagged layout.
    BitWriter& bits() { return w_; }
    unsigned last_code() const { return last_code_; }
    unsigned code_bits() const { return bits_; }

private:
    FlaggedStream& after_code() {
        if (codes_++ > 0 && last_code_ < 7935) {
            ++last_code_;
            if (last_code_ >= (1u << bits_)) ++bits_;
        }
        return *this;
    }
    BitWriter w_;
    unsigned codes_ = 0;
    unsigned last_code_ = 0;
    unsigned bits_ = 1;
};

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One state block stepped by hand, so that single calls can be checked.
struct Stepper {
    Bytes state = Bytes(40214, 0xA5);
    Stepper() { method10::decoder_init(state.data()); }

    struct Call {
        uint16_t status, consumed;
        Bytes out;
    };
    Call step(const Bytes& in, size_t offset, size_t count, uint16_t room, uint16_t end_of_input) {
        Bytes span(in.begin() + static_cast<long>(offset), in.begin() + static_cast<long>(offset + count));
        Bytes out(room, 0xCD);
        uint16_t ic = static_cast<uint16_t>(count), oc = room;
        uint16_t r = method10::decoder_step(span.data(), &ic, out.data(),
                                            &oc, state.data(), end_of_input);
        EXPECT_LE(ic, count);
        EXPECT_LE(oc, room);
        out.resize(oc);
        return {r, ic, out};
    }
    // The scalar fields, by their offsets in the block: the fields in their
    // order and widths, packed.
    unsigned u8(size_t off) const { return state[off]; }
    unsigned u16(size_t off) const { return state[off] | state[off + 1] << 8; }
};

enum Field : size_t {
    code_bits = 0, width_limit = 1, flagged = 3, last_code = 4, first_byte = 6, prev_code = 8,
    cur_code = 10, scan_pos = 12, stack_depth = 14, dict_count = 16, history_pos = 18,
    run_pending = 20, run_left = 22, last_byte = 24, bit_pos = 26, flag_bit = 28, bit_shift = 30,
    resume_at = 32, decode_stack = 34, prefix = 7970, suffix = 23842, age = 31778, history = 39714,
};

// ---------------------------------------------------------------------------
// One-line cases: packed bytes, the bytes written, the packed bytes used and
// the result of one call with all the input and room for all the output.

struct HexCase {
    const char* name;
    Bytes packed;
    Bytes output;
    int consumed;
    uint16_t status;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class Method10Hex : public ::testing::TestWithParam<HexCase> {};

TEST_P(Method10Hex, OneCall) {
    const HexCase& c = GetParam();
    Stepper st;
    Stepper::Call r = st.step(c.packed, 0, c.packed.size(), 8192, 1);
    EXPECT_EQ(hex(r.out, 400), hex(c.output, 400));
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.status, c.status);
    Method10Reference ref = method10_reference_decode(c.packed);
    EXPECT_EQ(hex(ref.output, 400), hex(c.output, 400)) << "the reference decoder disagrees";
}

// A literal 0x41, codes up to last_code 4, then the undefined code 6; after
// the next code, slot 6 is filled with prefix 6: its chain loops.
FlaggedStream self_loop() {
    FlaggedStream f;
    f.literals({0x41, 0x42, 0x43, 0x44, 0x45});  // slots 1..4 filled, last_code 4
    f.slot(6);                                    // undefined: 0xFF; slot 5 = 45 FF
    f.literal(0x46);                              // slot 6 = (6, 46)
    return f;
}

// 4,100 literals take the flagged layout to 13-bit codes; then the
// undefined code 8,000 lies outside the tables, and the slot filled after
// the next code has it as prefix.
FlaggedStream outside_link(unsigned* slot) {
    FlaggedStream f;
    for (unsigned i = 0; i < 4100; ++i) f.literal(static_cast<uint8_t>('a' + i % 26));
    f.slot(8000);  // undefined: FF
    *slot = f.last_code() + 1;
    f.literal(0x58);  // slot = (8000, 58)
    return f;
}

Bytes letters(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
    return b;
}

const HexCase hex_cases[] = {
    // The examples of the format.
    {"literals_then_slot_1", from_hex("82 08 1D"), from_hex("41 42 41 42"), 3, 1},
    {"run_of_five", from_hex("82 40 2A 08"), from_hex("41 41 41 41 41"), 4, 1},
    {"marker_count_0_is_the_marker", from_hex("82 40 02 08"), from_hex("41 90"), 4, 1},
    {"end_code_alone", from_hex("01"), {}, 1, 1},
    // The run-length layer.
    {"count_1_writes_nothing_more", FlaggedStream().literals({0x41, 0x90, 0x01}).end(), from_hex("41"), 4, 1},
    {"count_0_keeps_last_byte", FlaggedStream().literals({0x41, 0x90, 0x00, 0x90, 0x03}).end(),
     from_hex("41 90 41 41"), 7, 1},
    {"run_of_255", FlaggedStream().literals({0x41, 0x90, 0xFF}).end(), repeat(0x41, 255), 4, 1},
    // Slot 1 is 41 90; the marker before it takes its 41 as a count of 65.
    {"marker_and_count_in_two_codes", FlaggedStream().literals({0x41, 0x90}).slot(1).end(), repeat(0x41, 65), 3, 1},
    // last_byte starts at 0 (decoder_init's choice).
    {"run_before_any_byte_repeats_0", FlaggedStream().literals({0x90, 0x03}).end(), from_hex("00 00"), 3, 1},
    // Undefined codes: the byte FF, which then starts the next slot.
    {"undefined_code", FlaggedStream().literal(0x41).slot(1).end(), from_hex("41 FF"), 2, 1},
    {"undefined_then_its_slot", FlaggedStream().literals({0x41, 0x42, 0x43}).slot(3).slot(3).end(),
     from_hex("41 42 43 FF 43 FF"), 5, 1},
    // A chain that loops is written as an undefined code is: FF.
    {"loop_is_ff", self_loop().slot(6).end(), from_hex("41 42 43 44 45 FF 46 FF"), 9, 1},
    // A link outside the tables stands for FF, as its code did when read.
    {"link_outside_tables",
     [] { unsigned s; FlaggedStream f = outside_link(&s); return f.slot(s).end(); }(),
     concat({letters(4100), from_hex("FF 58 FF 58")}), 4619, 1},
    // The end of the data.
    {"bytes_after_end_code_are_used", from_hex("01 FF FF"), {}, 3, 1},
    {"input_ends_without_end_code", from_hex("82 08"), from_hex("41"), 2, 1},
    {"no_input", {}, {}, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Method10Hex, ::testing::ValuesIn(hex_cases),
                         test_support::CaseName());

// ---------------------------------------------------------------------------
// The state block.

TEST(Method10State, SizeAndInit) {
    EXPECT_EQ(method10::decoder_state_size(), 40214);
    Stepper st;
    EXPECT_EQ(st.u8(code_bits), 1u);
    EXPECT_EQ(st.u16(width_limit), 2u);
    EXPECT_EQ(st.u8(flagged), 1u);
    EXPECT_EQ(st.u16(last_code), 0u);
    EXPECT_EQ(st.u16(prev_code), 0u);
    EXPECT_EQ(st.u16(scan_pos), 1u);
    EXPECT_EQ(st.u16(stack_depth), 0u);
    EXPECT_EQ(st.u16(dict_count), 0u);
    EXPECT_EQ(st.u16(history_pos), 0u);
    EXPECT_EQ(st.u16(run_pending), 0u);
    EXPECT_EQ(st.u16(last_byte), 0u);
    EXPECT_EQ(st.u16(bit_pos), 0u);
    EXPECT_EQ(st.u16(resume_at), 0u);
    for (size_t i = history; i < history + 500; ++i) ASSERT_EQ(st.state[i], 0) << i;
    // What init leaves alone keeps what the block held.
    EXPECT_EQ(st.u16(first_byte), 0xA5A5u);
    EXPECT_EQ(st.u16(run_left), 0xA5A5u);
    EXPECT_EQ(st.state[prefix + 2], 0xA5);
    EXPECT_EQ(st.state[age + 7935], 0xA5);
}

// 82 08 1D offered a byte at a time: the fields after each cut, as the
// format describes them (resume point, bits gone or missing, the value so
// far), and the used-up rule.
TEST(Method10State, FieldsAtEachCut) {
    Bytes packed = from_hex("82 08 1D");
    Stepper st;
    // 0x82: flag 0, then 7 of the literal's 8 bits: 1 bit still missing.
    Stepper::Call r = st.step(packed, 0, 1, 4096, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(st.u16(resume_at), 6u);
    EXPECT_EQ(st.u16(bit_shift), 7u);
    EXPECT_EQ(st.u16(bit_pos), 1u);
    EXPECT_EQ(st.u16(cur_code), 0x41u);
    EXPECT_EQ(st.u16(flag_bit), 0u);
    // 0x08: the last bit of 0x41; then flag 0 and 6 bits of 0x42: 2 missing.
    r = st.step(packed, 1, 1, 4096, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(hex(r.out), "41");
    EXPECT_EQ(st.u16(resume_at), 6u);
    EXPECT_EQ(st.u16(bit_shift), 6u);
    EXPECT_EQ(st.u16(bit_pos), 2u);
    EXPECT_EQ(st.u16(cur_code), 0x02u);
    EXPECT_EQ(st.u16(prev_code), 0xFFBEu);  // literal 0x41: -1 - 0x41
    EXPECT_EQ(st.u16(last_byte), 0x41u);
    // 0x1D: the rest; with one byte of room the first code stops with its
    // second byte on the stack, and the byte is not used up.
    r = st.step(packed, 2, 1, 1, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.out), "42");
    r = st.step(packed, 2, 1, 1, 0);
    EXPECT_EQ(hex(r.out), "41");
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(st.u16(resume_at), 3u);
    EXPECT_EQ(st.u16(stack_depth), 1u);
    EXPECT_EQ(st.u8(decode_stack), 0x42);
    EXPECT_EQ(st.u16(bit_pos), 4u);
    EXPECT_EQ(st.u16(first_byte), 0x41u);
    r = st.step(packed, 2, 1, 1, 1);
    EXPECT_EQ(hex(r.out), "42");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(st.u16(resume_at), 0u);
    EXPECT_EQ(st.u8(code_bits), 2u);
    EXPECT_EQ(st.u16(last_code), 2u);
    EXPECT_EQ(st.u16(prefix + 2 * 2), 0xFFBDu);  // slot 2 = literal 42, then 41
    EXPECT_EQ(st.u8(suffix + 2), 0x41);
    r = st.step(packed, 2, 1, 1, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_TRUE(r.out.empty());
}

// A run longer than the room stops at resume point 4 with the rest in
// run_left, and the next room gets the rest first.
TEST(Method10State, RunLongerThanRoom) {
    Bytes packed = FlaggedStream().literals({0x41, 0x90, 0xFF, 0x42}).end();
    Stepper st;
    Stepper::Call r = st.step(packed, 0, packed.size(), 100, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, repeat(0x41, 100));
    EXPECT_EQ(st.u16(resume_at), 4u);
    EXPECT_EQ(st.u16(run_left), 155u);
    size_t used = r.consumed;
    r = st.step(packed, used, packed.size() - used, 200, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, concat({repeat(0x41, 155), from_hex("42")}));
}

// The layout follows the history: the update that brings 375 dictionary
// codes among the last 500 switches to the offset layout and recomputes
// width_limit for the unchanged code_bits, 2^9 - 256; its own slot then
// passes that limit, so code_bits grows by one, to 10 (limit 768).
TEST(Method10State, SwitchToOffsetLayout) {
    FlaggedStream f;
    for (int i = 0; i < 130; ++i) f.literal('a');
    for (int i = 0; i < 374; ++i) f.slot(1);
    Bytes before = f.cut();
    f.slot(1);
    Bytes after = f.cut();
    struct Want {
        const Bytes* packed;
        unsigned dict, flag, bits, limit;
    } wants[] = {{&before, 374, 1, 9, 512}, {&after, 375, 0, 10, 768}};
    for (const Want& w : wants) {
        Stepper st;
        Stepper::Call r = st.step(*w.packed, 0, w.packed->size(), 4096, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.consumed, w.packed->size());
        EXPECT_EQ(st.u16(dict_count), w.dict);
        EXPECT_EQ(st.u8(flagged), w.flag);
        EXPECT_EQ(st.u8(code_bits), w.bits);
        EXPECT_EQ(st.u16(width_limit), w.limit);
    }
}

// The switch can fall on the update that takes history_pos round from 499
// to 0: the 501st code's update is the 500th, and with 126 literals before
// 375 dictionary codes it is the one that brings the count to 375. The next
// codes are read in the offset layout, 10 bits wide (the switch's slot,
// 500, passes the limit 2^9 - 256); read in the flagged layout they would
// give other bytes. Enough of them follow for the whole-input call to take
// the switch in its fast loop; one-byte spans and rooms take it carefully.
TEST(Method10State, SwitchOnTheUpdateThatWrapsTheHistory) {
    FlaggedStream f;
    for (int i = 0; i < 126; ++i) f.literal('a');
    for (int i = 0; i < 375; ++i) f.slot(1);  // slot 1 is "aa"
    const Bytes before = f.cut();
    // Offset layout: value = code + 256; a literal b is the code -1 - b.
    const std::string tail = "bcdefghijklmnopq";
    for (char c : tail) f.bits().put(255 - static_cast<uint8_t>(c), 10);
    f.bits().put(256 + 1, 10);  // slot 1
    f.bits().put(256, 10);      // the end code
    const Bytes packed = f.cut();
    const std::string text = std::string(126 + 2 * 375, 'a') + tail + "aa";
    const Bytes want(text.begin(), text.end());

    Stepper st;
    Stepper::Call r = st.step(before, 0, before.size(), 4096, 0);
    EXPECT_EQ(r.consumed, before.size());
    EXPECT_EQ(st.u16(history_pos), 0u);
    EXPECT_EQ(st.u16(dict_count), 375u);
    EXPECT_EQ(st.u8(flagged), 0u);
    EXPECT_EQ(st.u8(code_bits), 10u);

    const Method10Reference ref = method10_reference_decode(packed);
    EXPECT_TRUE(ref.end_code);
    EXPECT_EQ(ref.trace.to_offset, 1u);
    EXPECT_EQ(hex(ref.output, 1000), hex(want, 1000));
    for (const DrivePlan& plan : {plan_whole(4096), plan_constant(1, 1)}) {
        DriveResult d = drive(m10, packed, plan);
        EXPECT_EQ(d.violation, "");
        EXPECT_TRUE(d.completed);
        EXPECT_EQ(hex(d.output, 1000), hex(want, 1000));
    }
}

// Literals alone fill every slot, each with age 2 and never used. The
// first reuse scan starts at slot 2 (scan_pos starts at 1), finds no age 1
// and so goes the full cycle back to slot 1, choosing slot 2, the first of
// the lowest age; every other slot is left at age 1. The next scan starts
// at slot 2 again, passes it (now 2, the new entry's age) and stops at slot
// 3, whose age becomes 0.
TEST(Method10State, FirstReuseScans) {
    FlaggedStream f;
    for (int i = 0; i < 7937; ++i) f.literal(static_cast<uint8_t>('a' + i % 26));
    Bytes first = f.cut();
    f.literal('#');
    Bytes second = f.cut();

    // Offers all of a stream without end_of_input, room after room, until
    // the decoder waits for more input.
    auto take_all = [](Stepper& st, const Bytes& packed) {
        for (size_t pos = 0; pos < packed.size();) {
            Stepper::Call r = st.step(packed, pos, packed.size() - pos, 4096, 0);
            ASSERT_EQ(r.status, 0);
            ASSERT_TRUE(r.consumed > 0 || r.out.size() == 4096);
            pos += r.consumed;
        }
    };
    Stepper a;
    take_all(a, first);
    EXPECT_EQ(a.u16(last_code), 7935u);
    EXPECT_EQ(a.u16(scan_pos), 1u);
    EXPECT_EQ(a.u8(age + 2), 2u);
    EXPECT_EQ(a.u8(age + 1), 1u);
    EXPECT_EQ(a.u8(age + 3), 1u);
    EXPECT_EQ(a.u8(age + 7935), 1u);
    // Slot 2 now holds the last two literals.
    EXPECT_EQ(a.u16(prefix + 2 * 2), static_cast<unsigned>(static_cast<uint16_t>(-1 - ('a' + 7935 % 26))));
    EXPECT_EQ(a.u8(suffix + 2), 'a' + 7936 % 26);

    Stepper b;
    take_all(b, second);
    EXPECT_EQ(b.u16(scan_pos), 3u);
    EXPECT_EQ(b.u8(age + 2), 1u);
    EXPECT_EQ(b.u8(age + 3), 2u);
    EXPECT_EQ(b.u8(suffix + 3), '#');
}

// Ages of 0 do not arise from a block that decoder_init prepared: a scan's
// stop is the slot it chooses, and takes the new entry's age, unless an
// earlier slot of age 0 was chosen. The scan still handles them as the
// format has it: the first slot of the lowest age is chosen, 0 wraps to
// 255, and a slot of age 0 after the stop is left alone.
TEST(Method10State, ReuseScanOverAgesOfZero) {
    // 7,944 literals of 9 bits end on a byte. The scans after the last 8
    // chose slots 2 to 9: slot 2 has age 1 again, 3 to 9 age 2, the rest 1.
    FlaggedStream f;
    for (int i = 0; i < 7944; ++i) f.literal(static_cast<uint8_t>('a' + i % 26));
    Bytes first = f.cut();
    ASSERT_EQ(first.size() * 8, 7944u * 9);
    f.literal('#');
    Bytes second = f.cut();
    struct Case {
        const char* name;
        std::vector<uint8_t> ages;  // slots 10, 11, ... before the scan
        unsigned stop;
        std::vector<uint8_t> after;  // and after it
        unsigned chosen;
    } cases[] = {
        {"zero_before_stop", {3, 0, 2, 1}, 13, {2, 2, 1, 0}, 11},
        {"zero_after_stop", {3, 1, 0}, 11, {2, 2, 0}, 11},
        {"zero_in_a_later_word", {3, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1}, 20, {2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0}, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stepper a;
        for (size_t pos = 0; pos < first.size();) {
            Stepper::Call r = a.step(first, pos, first.size() - pos, 4096, 0);
            ASSERT_EQ(r.status, 0);
            pos += r.consumed;
        }
        ASSERT_EQ(a.u16(scan_pos), 9u);
        ASSERT_EQ(a.u8(age + 10), 1u);
        for (size_t i = 0; i < c.ages.size(); ++i) a.state[age + 10 + i] = c.ages[i];
        Stepper::Call r = a.step(second, first.size(), second.size() - first.size(), 4096, 0);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Bytes{'#'});
        EXPECT_EQ(a.u16(scan_pos), c.stop);
        for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(a.u8(age + 10 + i), c.after[i]) << "slot " << 10 + i;
        EXPECT_EQ(a.u8(suffix + c.chosen), unsigned{'#'});
    }
}

// ---------------------------------------------------------------------------
// Cuts: every cut of a stream, first without end_of_input (the next call,
// offered the unused bytes again, goes on exactly), then with end_of_input
// (the entry ends with what was decoded, as the reference decoder gives it).

Bytes sample_stream() {
    FlaggedStream f;
    f.literals({0x41, 0x42, 0x90, 0x00, 0x43}).slot(1).slot(2).literals({0x90, 0x05}).slot(4).slot(7);
    for (int i = 0; i < 40; ++i) f.literal(static_cast<uint8_t>(0x30 + i));
    f.slot(9).slot(33);
    return f.end();
}

TEST(Method10Cut, ResumesExactlyAtEveryCut) {
    Bytes packed = sample_stream();
    Method10Reference whole = method10_reference_decode(packed);
    ASSERT_TRUE(whole.end_code);
    for (size_t cut = 1; cut < packed.size(); ++cut) {
        for (uint16_t room : {1, 4096}) {
            Stepper st;
            Bytes out;
            size_t pos = 0;
            uint16_t status = 0;
            // Up to the cut, end_of_input clear: every call returns 0.
            while (pos < cut) {
                Stepper::Call r = st.step(packed, pos, cut - pos, room, 0);
                ASSERT_EQ(r.status, 0) << "cut " << cut;
                // Stopped for input, every offered byte is used up; stopped
                // for room, the room is full.
                ASSERT_TRUE(r.consumed == cut - pos || r.out.size() == room) << "cut " << cut;
                out.insert(out.end(), r.out.begin(), r.out.end());
                pos += r.consumed;
            }
            while (status == 0) {
                Stepper::Call r = st.step(packed, pos, packed.size() - pos, room, 1);
                out.insert(out.end(), r.out.begin(), r.out.end());
                pos += r.consumed;
                status = r.status;
            }
            EXPECT_EQ(hex(out, 200), hex(whole.output, 200)) << "cut " << cut << " room " << room;
        }
    }
}

TEST(Method10Cut, EndOfInputAtEveryCut) {
    Bytes packed = sample_stream();
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        Bytes head(packed.begin(), packed.begin() + static_cast<long>(cut));
        DriveResult r = drive(m10, head, plan_constant(1, 1));
        ASSERT_EQ(r.violation, "");
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.consumed, cut);
        EXPECT_EQ(hex(r.output, 200), hex(method10_reference_decode(head).output, 200)) << "cut " << cut;
    }
}

// ---------------------------------------------------------------------------
// Against the reference decoder: arbitrary bytes (undefined codes, loops,
// links to slots never filled, both layouts) under several plans, in a block
// that held other bytes before.

TEST(Method10Reference, ArbitraryBytes) {
    std::mt19937 rng(1234);
    for (int n = 0; n < 300; ++n) {
        size_t size = std::uniform_int_distribution<size_t>(0, n < 250 ? 64 : 3000)(rng);
        Bytes packed(size);
        for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
        uint8_t fill = static_cast<uint8_t>(rng());
        Method10Reference ref = method10_reference_decode(packed, fill);
        for (int plan = 0; plan < 3; ++plan) {
            DrivePlan p = plan == 0 ? plan_whole() : plan == 1 ? plan_constant(1, 1)
                                                                : plan_random(static_cast<uint32_t>(n), 9, 1, 700);
            p.state_fill = fill;
            DriveResult r = drive(m10, packed, p);
            ASSERT_EQ(r.violation, "") << "stream " << n << " plan " << plan;
            ASSERT_TRUE(r.completed) << "stream " << n;
            ASSERT_EQ(r.output, ref.output) << "stream " << n << " plan " << plan << ": " << hex(packed);
        }
    }
}

// Streams of random codes of the flagged layout that never end early:
// undefined codes, links to slots never filled, chains that loop, links
// outside the tables at 13 bits, and the reuse scan over all of it.
TEST(Method10Reference, RandomCodes) {
    for (uint32_t seed = 1; seed <= 9; ++seed) {
        std::mt19937 rng(seed);
        FlaggedStream f;
        size_t codes = seed <= 4 ? 600 : 9000;
        for (size_t i = 0; i < codes; ++i) {
            if (rng() % 2) {
                f.literal(static_cast<uint8_t>(rng() % 4 == 0 ? 0x90 : rng()));
            } else {
                uint32_t max = (1u << f.code_bits()) - 1;
                f.slot(1 + rng() % max);
            }
        }
        Bytes packed = seed % 3 ? f.end() : f.cut();
        uint8_t fill = static_cast<uint8_t>(rng());
        Method10Reference ref = method10_reference_decode(packed, fill);
        if (codes > 8000) {
            EXPECT_GT(ref.trace.reused, 0u);
            EXPECT_GT(ref.trace.undefined, 0u);
        }
        for (int plan = 0; plan < 3; ++plan) {
            DrivePlan p = plan == 0 ? plan_whole() : plan == 1 ? plan_constant(1, 1)
                                                                : plan_random(seed, 300, 1, 4096);
            p.state_fill = fill;
            DriveResult r = drive(m10, packed, p);
            ASSERT_EQ(r.violation, "") << "seed " << seed << " plan " << plan;
            ASSERT_TRUE(r.completed);
            ASSERT_EQ(r.output.size(), ref.output.size()) << "seed " << seed << " plan " << plan;
            ASSERT_TRUE(r.output == ref.output) << "seed " << seed << " plan " << plan;
        }
    }
}

// A loop of 602 slots with tails of up to about 1,300 slots leading into
// it, and the dictionary full. An undefined code u becomes the prefix of
// slot A; a chain of 600 slots is built on A, one per pair of codes (the
// chain's top slot, then a literal); slot u, filled last, extends that
// chain's top, which closes the loop. Tails are built on u the same way
// until the dictionary is full. *longest gets the slot with the longest
// tail, *on_loop a slot of the loop.
FlaggedStream loop_with_tails(unsigned* longest, unsigned* on_loop) {
    FlaggedStream f;
    for (unsigned i = 0; i < 4100; ++i) f.literal(static_cast<uint8_t>('a' + i % 26));  // 13-bit codes
    const unsigned chain = 600;
    const unsigned u = f.last_code() + 4 + 2 * chain;
    f.slot(u);        // undefined: FF
    f.literal('x');   // A = (u, x)
    *on_loop = f.last_code() + 2 * (chain / 2);
    for (unsigned i = 0; i < chain; ++i) {
        f.slot(f.last_code());  // the chain's top
        f.literal('y');         // a slot on top of it
    }
    f.slot(f.last_code());
    f.literal('z');  // slot u = (the chain's top, z): the loop is closed
    if (f.last_code() != u) ADD_FAILURE() << "slot u is " << f.last_code();
    f.slot(u);
    while (f.last_code() < 7934) {
        f.literal('t');         // a slot on top of the last looping one
        f.slot(f.last_code());  // which loops
    }
    *longest = f.last_code() - 1;
    return f;
}

// However a decoder finds that a chain loops, every slot the chain passes,
// in its tail and in the loop, gets age 4. Right after the first scans of
// the full dictionary (which age every slot by one), three looping codes
// are walked, with the longest tail, a tail 400 slots shorter, and a slot
// of the loop itself; the ages then are those of the reference. A
// second stream goes on from there with random codes that walk the looping
// chains while the reuse scan picks slots by their ages.
TEST(Method10Reference, LoopsAfterLongTails) {
    unsigned longest = 0, on_loop = 0;
    FlaggedStream f = loop_with_tails(&longest, &on_loop);
    f.literal('a');
    f.slot(longest);
    f.literal('b');
    f.slot(longest - 800);
    f.slot(on_loop);
    FlaggedStream more = f;
    std::mt19937 rng(77);
    for (int i = 0; i < 6000; ++i) {
        if (rng() % 2) {
            more.literal(static_cast<uint8_t>(rng()));
        } else {
            more.slot(1 + rng() % 7935);
        }
    }
    for (const Bytes& packed : {f.end(), more.end()}) {
        Method10Reference ref = method10_reference_decode(packed);
        ASSERT_TRUE(ref.end_code);
        EXPECT_GT(ref.trace.loops, 1000u);
        EXPECT_GT(ref.trace.reused, 3u);
        for (int plan = 0; plan < 2; ++plan) {
            DrivePlan p = plan == 0 ? plan_whole() : plan_random(5, 300, 1, 4096);
            Bytes state(p.state_size, p.state_fill);
            DriveResult r = drive(m10, packed, p, &state);
            ASSERT_EQ(r.violation, "");
            ASSERT_TRUE(r.completed);
            ASSERT_TRUE(r.output == ref.output) << "plan " << plan;
            size_t differ = 0;
            for (size_t k = 1; k <= 7935; ++k) differ += state[age + k] != ref.ages[k];
            EXPECT_EQ(differ, 0u) << "plan " << plan;
        }
    }
}

// Every byte of the block that init leaves alone may hold anything; a
// well-formed stream never reads it.
TEST(Method10Reference, BlockContentDoesNotMatter) {
    Bytes packed = sample_stream();
    Bytes want = method10_reference_decode(packed).output;
    for (int fill : {0x00, 0x90, 0xFF}) {
        DrivePlan p = plan_whole();
        p.state_fill = static_cast<uint8_t>(fill);
        DriveResult r = drive(m10, packed, p);
        EXPECT_EQ(r.output, want) << fill;
    }
}

}  // namespace
