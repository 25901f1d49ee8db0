// The method 11 decoder: hand-built streams for each rule of the format, the
// resume points under every split of input and room, and the end of the
// data. Expected output comes from the stream builder or the reference
// decoder, both written apart from the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/method11.h"
#include "decoders/method11_state.h"
#include "packer/method11_encoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_driver.h"
#include "tests/support/method11_reference.h"
#include "tests/support/method11_stream.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

const Decoder& m11 = *decoders::decoder_for(method11::method_number);

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One state block, stepped by hand, so that single calls can be checked.
struct Stepper {
    Bytes state = Bytes(40214, 0xA5);
    Stepper() { method11::decoder_init(state.data()); }

    struct Call {
        uint16_t status, consumed, produced;
        Bytes out;
    };
    Call step(const Bytes& in, size_t offset, size_t count, uint16_t room, uint16_t end_of_input) {
        Bytes span(in.begin() + static_cast<long>(offset), in.begin() + static_cast<long>(offset + count));
        Bytes out(room, 0xCD);
        uint16_t ic = static_cast<uint16_t>(count), oc = room;
        uint16_t r = method11::decoder_step(span.data(), &ic, out.data(),
                                            &oc, state.data(), end_of_input);
        out.resize(oc);
        return {r, ic, oc, out};
    }
    const method11::Method11State& s() const {
        return *reinterpret_cast<const method11::Method11State*>(state.data());
    }
};

// A tree with every literal a test uses, the end code and every match
// length: 4 bits for A..H, 5 for the end code, 6 for the space, 7 for
// w..z, 8 for the lengths; the rest of the code space goes to literal 0.
Method11Tree small_tree() {
    std::map<unsigned, unsigned> len;
    for (unsigned c = 'A'; c <= 'H'; ++c) len[c] = 4;
    len[256] = 5;
    len[' '] = 6;
    for (unsigned c = 'w'; c <= 'z'; ++c) len[c] = 7;
    for (unsigned l = 3; l <= 60; ++l) len[254 + l] = 8;
    return method11_tree(len);
}

// ---------------------------------------------------------------------------
// One-line cases: packed bytes, expected output, expected packed bytes used.

struct HexCase {
    const char* name;
    const char* packed;
    const char* output;
    int consumed;   // -1: not checked
};

class Method11Hex : public ::testing::TestWithParam<HexCase> {};

TEST_P(Method11Hex, WholeInputOneCall) {
    const HexCase& c = GetParam();
    Bytes packed = from_hex(c.packed);
    Stepper st;
    auto r = st.step(packed, 0, packed.size(), 4096, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hex(r.out), hex(from_hex(c.output)));
    if (c.consumed >= 0) {
        EXPECT_EQ(r.consumed, c.consumed);
    }
    EXPECT_EQ(hex(method11_reference_decode(packed).output), hex(from_hex(c.output)));
}

TEST_P(Method11Hex, OneByteSpans) {
    const HexCase& c = GetParam();
    DriveResult r = drive(m11, from_hex(c.packed), plan_constant(1, 61));
    EXPECT_EQ(r.violation, "");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(hex(r.output), hex(from_hex(c.output)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Method11Hex,
    ::testing::Values(
        // table_size 6, entry_width 9, entries 71 72 262 263 0 2; 00 01 11 0100 10.
        HexCase{"example_ababa", "06 00 09 47 90 18 3C 08 40 00 2E 01", "41 42 41 42 41", 12},
        // Behind the end code the rest of the data is not taken.
        HexCase{"bytes_behind_end_code_untaken", "06 00 09 47 90 18 3C 08 40 00 2E 01 FF FF", "41 42 41 42 41", 12},
        HexCase{"table_size_0", "00 00 09", "", 2},
        HexCase{"table_size_1", "01 00 09 00", "", 2},
        HexCase{"table_size_630", "76 02 0A 00 00", "", 2},
        HexCase{"entry_width_17", "06 00 11 00 00 00 00", "", 3},
        HexCase{"empty_data", "", "", 0},
        HexCase{"cut_in_table_size", "06", "", 1},
        HexCase{"cut_behind_entry_width", "06 00 09", "", 3},
        HexCase{"cut_in_table", "06 00 09 47 90 18", "", 6},
        // The table ends at bit 78: "00" gives A, then a walk finds no bit.
        HexCase{"cut_in_coded_data", "06 00 09 47 90 18 3C 08 40 00", "41", 10},
        // entry_width 0: all entries 0, no walk reaches a leaf; the data runs out.
        HexCase{"entry_width_0", "06 00 00 FF FF", "", 5},
        // table_size 2, entries 2+0x41 and 1; coded 0, 1, 1: the second walk
        // reaches pair 1, whose entry 2 lies past the table.
        HexCase{"pair_past_table", "02 00 07 C3 80 01", "41", 6},
        // table_size 2, leaves for symbols 65 and 315 (a length of 61); coded 0, 1.
        HexCase{"symbol_above_314", "02 00 09 43 7A 0A", "41", 6}),
    test_support::CaseName());

// ---------------------------------------------------------------------------
// Split invariance: the same bytes for every split of input and room.

struct Sample {
    std::string name;
    Bytes packed;
    Bytes expected;
};

std::vector<Sample> samples() {
    std::vector<Sample> v;
    v.push_back({"example", from_hex("06 00 09 47 90 18 3C 08 40 00 2E 01"), bytes_of("ABABA")});
    {
        // Width 16 entries, so one of them spans three bytes; long matches,
        // distances into the initial spaces and into the previous step.
        static const Method11Tree t = small_tree();
        Method11Stream s(t, 16);
        s.literals("ABCDEFGH").match(60, 1).match(3, 64).literals("xyz").match(17, 5);
        for (int i = 0; i < 200; ++i) s.literal(static_cast<uint8_t>("ABCDEFGHxyzw "[i % 13])).match(3 + i % 58, 1 + (i * 7) % 70);
        s.end();
        v.push_back({"hand_width16", s.bytes(), s.expected()});
    }
    {
        // A deep tree, as an encoder without a length limit may send: codes
        // of 1 to 24 bits, so that walks go on beyond one table lookup.
        std::map<unsigned, unsigned> len;
        const unsigned syms[] = {'A', 256, 'B', 'C', 257, 'D', 260, 'E', 'F', 'G', 'H', 314,
                                 'x', 'y', 'z', 'w', 300, ' ', 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
        for (unsigned i = 0; i < 24; ++i) len[syms[i]] = i + 1;
        len[syms[24]] = 24;
        static const Method11Tree t = method11_tree(len);
        Method11Stream s(t);
        std::mt19937 r(3);
        const std::string lits = "ABCDEFGHxyzw abcdefg";
        for (int i = 0; i < 3000; ++i) {
            if (r() % 3 == 0 && s.produced() > 70)
                s.match(r() % 2 ? 3 : 60, 1 + r() % 64);
            else
                s.literal(static_cast<uint8_t>(lits[r() % lits.size()]));
        }
        s.match(6, 5).end();
        v.push_back({"deep_tree", s.bytes(), s.expected()});
    }
    {
        // The longest distance fields (an 8-bit distance code, 7 low bits)
        // right behind a match code of 45 bits, at every bit alignment: a
        // walk beyond the lookup must leave the 15 bits they take.
        std::map<unsigned, unsigned> len;
        for (unsigned c = 'A'; c <= 'H'; ++c) len[c] = 4;
        len['w'] = 7;
        len[256] = 5;
        len[314] = 45;
        static const Method11Tree t = method11_tree(len);
        Method11Stream s(t);
        std::mt19937 r(5);
        while (s.low_bits() < 7) s.literal(static_cast<uint8_t>('A' + r() % 8));
        for (unsigned g = 0; g < 64; ++g) {
            for (unsigned k = 0; k < g % 8; ++k) s.literal('w');
            for (unsigned k = 0; k < 1 + g / 8; ++k) s.literal(static_cast<uint8_t>('A' + r() % 8));
            s.match_fields(60, 63, 127 - g % 3, 7);
        }
        s.end();
        v.push_back({"long_walk_then_longest_distance", s.bytes(), s.expected()});
    }
    std::mt19937 rng(11);
    std::string text;
    while (text.size() < 20000)
        text += "the quick brown fox " + std::to_string(rng() % 1000) + " jumps over the lazy dog\n";
    Bytes tb = bytes_of(text);
    v.push_back({"text", packer::method11_encode(tb.data(), tb.size()), tb});
    Bytes random(3000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    v.push_back({"random", packer::method11_encode(random.data(), random.size()), random});
    return v;
}

TEST(Method11Split, EverySpanSizeAndRoom) {
    for (const Sample& smp : samples()) {
        ASSERT_EQ(method11_reference_decode(smp.packed).output, smp.expected) << smp.name;
        for (size_t span : {1, 2, 3, 5, 7, 8, 9, 13, 64, 1000, 65024})
            for (uint16_t room : {61, 62, 63, 100, 501, 4096}) {
                DriveResult r = drive(m11, smp.packed, plan_constant(span, room));
                ASSERT_EQ(r.violation, "") << smp.name << " span " << span << " room " << room;
                ASSERT_TRUE(r.completed) << smp.name;
                ASSERT_EQ(r.output, smp.expected) << smp.name << " span " << span << " room " << room;
            }
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            DriveResult r = drive(m11, smp.packed, plan_random(seed, 1 + seed % 40, 61, 700));
            ASSERT_EQ(r.violation, "") << smp.name << " seed " << seed;
            ASSERT_EQ(r.output, smp.expected) << smp.name << " seed " << seed;
        }
    }
}

// Two spans cut at every byte: among them the cuts between the two bytes of
// table_size, behind entry_width, inside an entry that spans three bytes and
// exactly behind the table.
TEST(Method11Split, CutAtEveryByte) {
    for (const Sample& smp : samples()) {
        if (smp.packed.size() > 2000) continue;
        for (size_t cut = 1; cut < smp.packed.size(); ++cut) {
            DrivePlan p = plan_whole(4096);
            p.chunk = [cut](size_t n) { return n == 0 ? cut : static_cast<size_t>(65024); };
            DriveResult r = drive(m11, smp.packed, p);
            ASSERT_EQ(r.violation, "") << smp.name << " cut " << cut;
            ASSERT_EQ(r.output, smp.expected) << smp.name << " cut " << cut;
        }
    }
}

TEST(Method11Split, ResumePointsInTheHeaderKeepWhatTheyHold) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t, 16);
    s.literals("AB").end();
    Bytes p = s.bytes();
    Stepper st;
    auto r = st.step(p, 0, 1, 4096, 0);    // low byte of table_size
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(st.s().resume_at, method11::resume_size_high);
    r = st.step(p, 1, 2, 4096, 0);         // high byte and entry_width
    EXPECT_EQ(r.consumed, 2);
    EXPECT_EQ(st.s().resume_at, method11::resume_table);
    EXPECT_EQ(st.s().table_size, t.entries.size());
    r = st.step(p, 3, 1, 4096, 0);         // one byte of a 16-bit entry: held
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(st.s().resume_at, method11::resume_table);
    EXPECT_EQ(st.s().extra, 1);            // one byte held
    EXPECT_EQ(st.s().bit_buffer, p[3]);
    r = st.step(p, 4, p.size() - 4, 4096, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bytes_of("AB"));
}

TEST(Method11Split, EntrySpanningThreeBytesHeldAcrossSteps) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t, 15);
    s.literals("HA").end();
    Bytes p = s.bytes();
    // Entry i starts at bit 24 + 15 i; entry 1 at bit 39 = bit 7 of byte 4,
    // and ends at bit 53, in byte 6: it spans bytes 4, 5 and 6.
    Stepper st;
    auto r = st.step(p, 0, 6, 4096, 0);    // header, entry 0, and bytes 4 and 5
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.consumed, 6);
    EXPECT_EQ(st.s().resume_at, method11::resume_table);
    EXPECT_EQ(st.s().extra, 2);            // bytes 4 and 5 held
    EXPECT_EQ(st.s().bit_count, 7);        // 7 bits of byte 4 already used
    EXPECT_EQ(st.s().bit_buffer, p[4] | p[5] << 8);
    r = st.step(p, 6, p.size() - 6, 4096, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bytes_of("HA"));
}

// ---------------------------------------------------------------------------
// Room.

TEST(Method11Room, RoomExactlyTheMatchLengthWritesNothingOfIt) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literal('A').match(10, 1).end();
    Bytes p = s.bytes();
    Stepper st;
    auto r = st.step(p, 0, p.size(), 11, 1);   // 'A', then 10 bytes of room for a match of 10
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bytes_of("A"));
    EXPECT_EQ(st.s().resume_at, method11::resume_match_room);
    EXPECT_EQ(st.s().width, 10);
    auto r2 = st.step(p, r.consumed, p.size() - r.consumed, 11, 1);   // 11 > 10: written
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.out, bytes_of("AAAAAAAAAA"));
}

TEST(Method11Room, LiteralFillingTheRoomBeforeTheEndCode) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literals("AB").end();
    Bytes p = s.bytes();
    Stepper st;
    auto r = st.step(p, 0, p.size(), 2, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bytes_of("AB"));
    EXPECT_EQ(st.s().resume_at, method11::resume_after_literal);
    auto r2 = st.step(p, r.consumed, p.size() - r.consumed, 4096, 1);
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.produced, 0);
}

// Regression: a step that resumes behind distance_high (waiting for the
// low bits) went on to copy the match without looking at the room again, so
// a room smaller than the match (60 bytes or less; the extractor never
// offers so little) was written past its end. The room is checked again.
TEST(Method11Room, ResumingForTheLowBitsChecksTheRoomAgain) {
    static const Method11Tree t = small_tree();
    // Where the bits fall decides whether one-byte spans stop behind
    // distance_high; some number of leading literals makes them.
    for (size_t lead = 8; lead < 40; ++lead) {
        Method11Stream s(t);
        for (size_t i = 0; i < lead; ++i) s.literal(i % 2 ? 'x' : 'A');   // 7 and 4 bits
        s.match(56, 8);
        // distance_high 50: an 8-bit word, so that the bits held may not
        // reach the low bits behind it.
        s.match(20, (50u << s.low_bits()) + 1).end();
        Bytes p = s.bytes();
        Stepper st;
        size_t used = 0, produced = 0;
        while (used < p.size() && st.s().resume_at != method11::resume_match_low) {
            auto r = st.step(p, used, 1, 100, 0);
            used += r.consumed;
            produced += r.produced;
        }
        if (st.s().resume_at != method11::resume_match_low || produced != lead + 56) continue;
        auto small = st.step(p, used, p.size() - used, 5, 1);
        EXPECT_EQ(small.status, 0);
        EXPECT_EQ(small.produced, 0) << "a match of 20 written into 5 bytes of room";
        EXPECT_EQ(small.consumed, 0);
        auto big = st.step(p, used, p.size() - used, 100, 1);
        EXPECT_EQ(big.status, 1);
        EXPECT_EQ(big.out, Bytes(s.expected().begin() + static_cast<long>(produced), s.expected().end()));
        return;
    }
    FAIL() << "no stream stopped behind distance_high";
}

// Regression: a step offered no room at all that completed the code table
// went on to decode symbols into it (the whole input in one call: 6 bytes
// written and 5 counted for a room of 0). The room is now looked at before
// every symbol, whether the table ends in a span of one byte or with the
// rest of the data behind it.
TEST(Method11Room, NoRoomWhenTheTableEndsWritesNothing) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literals("ABCDEFGHABCDEFGH").end();
    Bytes p = s.bytes();
    for (size_t span : {size_t{1}, p.size()}) {
        Stepper st;
        size_t used = 0;
        while (st.s().resume_at != method11::resume_after_literal && used < p.size()) {
            size_t n = std::min(span, p.size() - used);
            Bytes chunk(p.begin() + static_cast<long>(used), p.begin() + static_cast<long>(used + n));
            Bytes guard(16, 0xCD);
            uint16_t ic = static_cast<uint16_t>(chunk.size()), oc = 0;
            uint16_t r = method11::decoder_step(chunk.data(), &ic, guard.data(), &oc, st.state.data(), 0);
            ASSERT_EQ(r, 0) << "span " << span;
            ASSERT_EQ(oc, 0) << "span " << span;
            ASSERT_EQ(guard, Bytes(16, 0xCD)) << "written into a room of 0, span " << span;
            used += ic;
        }
        auto rest = st.step(p, used, p.size() - used, 4096, 1);
        EXPECT_EQ(rest.status, 1) << "span " << span;
        EXPECT_EQ(rest.out, s.expected()) << "span " << span;
    }
}

TEST(Method11Room, SmallRoomsWaitForALongMatch) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literal('B').match(60, 1).end();
    Bytes p = s.bytes();
    Stepper st;
    auto r = st.step(p, 0, p.size(), 30, 1);
    EXPECT_EQ(r.out, bytes_of("B"));
    size_t used = r.consumed;
    for (int i = 0; i < 3; ++i) {   // 30 bytes of room never take a match of 60
        auto w = st.step(p, used, p.size() - used, 30, 1);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.produced, 0);
        used += w.consumed;
    }
    auto w = st.step(p, used, p.size() - used, 61, 1);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.out, Bytes(60, 'B'));
}

// ---------------------------------------------------------------------------
// Distances.

TEST(Method11Distance, DistanceOneLengthSixtyRepeatsTheLastByte) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literals("CD").match(60, 1).end();
    DriveResult r = drive(m11, s.bytes(), plan_whole());
    EXPECT_EQ(r.output, bytes_of("CD" + std::string(60, 'D')));
}

TEST(Method11Distance, FirstMatchCopiesTheInitialSpaces) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literal('A').match(5, 64).match(3, 7).end();   // spaces from 63 back; then ' ', 'A', ' '
    DriveResult r = drive(m11, s.bytes(), plan_whole());
    EXPECT_EQ(r.output, bytes_of("A" "     " " A "));
    EXPECT_EQ(r.output, s.expected());
}

TEST(Method11Distance, MatchStartingInTheWindowRunsOnIntoTheSpan) {
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literals("ABCDEFGH");   // step 1 stops here: the room is full
    s.literals("xy").match(12, 5);   // from 3 bytes before the span into it
    s.end();
    Bytes p = s.bytes();
    Stepper st;
    auto r1 = st.step(p, 0, p.size(), 8, 1);
    ASSERT_EQ(r1.out, bytes_of("ABCDEFGH"));
    auto r2 = st.step(p, r1.consumed, p.size() - r1.consumed, 4096, 1);
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.out, bytes_of("xyFGHxyFGHxyFG"));
}

// low_bits at the position where a match is decoded: 63 gives 0, 64 gives 1,
// 4,095 gives 6, 4,096 gives 7, and 7 is kept once position is held at 65,535.
struct PositionCase {
    size_t before;      // bytes produced before the match
    unsigned low_bits;  // what the match's low field has
};

class Method11Position : public ::testing::TestWithParam<PositionCase> {};

TEST_P(Method11Position, LowBitsFollowPosition) {
    const PositionCase& c = GetParam();
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    // A period of 7 so that distances differing by a wrong low_bits show.
    const std::string period = "ABCDEFG";
    while (s.produced() < c.before) {
        size_t left = c.before - s.produced();
        if (s.produced() < 7 || left < 3)
            s.literal(static_cast<uint8_t>(period[s.produced() % 7]));
        else
            s.match(static_cast<unsigned>(std::min<size_t>(56, left)), 7);
    }
    ASSERT_EQ(s.produced(), c.before);
    // distance_high 1, low 1 (0 without low bits): sent with the low_bits
    // this position should have.
    s.match_fields(3, 1, c.low_bits ? 1 : 0, c.low_bits).literal('x').end();
    Bytes p = s.bytes();
    Bytes want = s.expected();
    for (uint16_t room : {61, 4096}) {
        DriveResult r = drive(m11, p, plan_constant(37, room));
        ASSERT_TRUE(r.completed);
        EXPECT_EQ(r.output, want) << "room " << room;
    }
    EXPECT_EQ(method11_reference_decode(p).output, want);
}

INSTANTIATE_TEST_SUITE_P(Positions, Method11Position,
                         ::testing::Values(PositionCase{3, 0}, PositionCase{4, 1}, PositionCase{67, 1},
                                           PositionCase{68, 2}, PositionCase{4035, 6},
                                           PositionCase{4036, 7}, PositionCase{65475, 7},
                                           PositionCase{70000, 7}),
                         [](const auto& info) { return "after_" + std::to_string(info.param.before) + "_bytes"; });

TEST(Method11Position, HeldAt65535) {
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 / 7);
    Bytes p = packer::method11_encode(data.data(), data.size());
    Stepper st;
    size_t used = 0, produced = 0;
    for (;;) {
        auto r = st.step(p, used, std::min<size_t>(p.size() - used, 1000), 4096,
                         used + std::min<size_t>(p.size() - used, 1000) == p.size());
        used += r.consumed;
        produced += r.produced;
        EXPECT_EQ(st.s().position, std::min<size_t>(60 + produced, 65535));
        if (r.status == 1) break;
    }
    EXPECT_EQ(produced, data.size());
}

// ---------------------------------------------------------------------------
// The window at every status-0 return, and the state block shared by entries.

TEST(Method11State, WindowFollowsTheOutputAtEveryReturn) {
    Bytes data;
    std::mt19937 rng(5);
    while (data.size() < 30000) {
        std::string w = "word" + std::to_string(rng() % 300) + (rng() % 5 ? " " : "\n");
        data.insert(data.end(), w.begin(), w.end());
    }
    Bytes p = packer::method11_encode(data.data(), data.size());
    Stepper st;
    Bytes history(8192, ' ');
    size_t used = 0;
    std::uniform_int_distribution<int> room(61, 5000), span(1, 3000);
    for (;;) {
        size_t n = std::min<size_t>(p.size() - used, static_cast<size_t>(span(rng)));
        auto r = st.step(p, used, n, static_cast<uint16_t>(room(rng)), used + n == p.size());
        used += r.consumed;
        history.insert(history.end(), r.out.begin(), r.out.end());
        if (r.status == 1) break;
        if (st.s().resume_at < method11::resume_walk) continue;
        ASSERT_EQ(0, std::memcmp(st.s().window, history.data() + history.size() - 8192, 8192))
            << "after " << history.size() - 8192 << " bytes";
    }
    EXPECT_EQ(Bytes(history.begin() + 8192, history.end()), data);
}

TEST(Method11State, EntriesShareOneBlockNeverCleared) {
    for (uint8_t fill : {0x00, 0xFF, 0x20}) {
        Bytes state(40214, fill);
        std::vector<Bytes> datas = {bytes_of(std::string(5000, 'q')), bytes_of("short"), {},
                                    bytes_of("another entry, with other symbols: 0123456789")};
        for (int round = 0; round < 2; ++round)
            for (const Bytes& d : datas) {
                Bytes p = packer::method11_encode(d.data(), d.size());
                DriveResult r = drive(m11, p, plan_constant(3, 100), &state);
                ASSERT_EQ(r.violation, "");
                EXPECT_TRUE(r.completed);
                EXPECT_EQ(r.output, d);
            }
    }
}

// ---------------------------------------------------------------------------
// The end of the data.

TEST(Method11End, HeldBitsDecodeWithNoInputLeft) {
    // A step that took the last byte but stopped for room with bits held;
    // the next step, with no input and end_of_input 1, decodes those bits
    // and ends when a walk needs one that is not there.
    static const Method11Tree t = small_tree();
    Method11Stream s(t);
    s.literals("ABCDEFGHABCDEFGH");   // no end code; zero padding decodes as 'A'
    Bytes p = s.bytes();
    const Bytes whole = method11_reference_decode(p).output;
    ASSERT_GE(whole.size(), 16u);
    ASSERT_EQ(Bytes(whole.begin(), whole.begin() + 16), s.expected());
    int seen = 0;
    for (uint16_t room = 1; room <= 16; ++room) {
        Stepper st;
        auto r1 = st.step(p, 0, p.size(), room, 0);
        if (r1.status != 0 || r1.consumed != p.size() || st.s().bit_count == 0) continue;
        ++seen;
        Bytes all = r1.out;
        for (int i = 0; i < 20; ++i) {
            auto r = st.step(p, p.size(), 0, 4096, 1);
            all.insert(all.end(), r.out.begin(), r.out.end());
            if (r.status == 1) break;
        }
        EXPECT_EQ(all, whole) << "room " << room;
    }
    EXPECT_GT(seen, 0);
}

TEST(Method11End, EntryCutInTheCodedDataGivesWhatWasDecoded) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * i) + " of the cut entry\n";
    Bytes data = bytes_of(text);
    Bytes p = packer::method11_encode(data.data(), data.size());
    for (size_t cut = 3; cut < p.size(); cut += 1 + cut / 16) {
        Bytes part(p.begin(), p.begin() + static_cast<long>(cut));
        Method11Decoded ref = method11_reference_decode(part);
        ASSERT_NE(ref.end, Method11End::end_code) << cut;
        ASSERT_LE(ref.output.size(), data.size());
        ASSERT_TRUE(std::equal(ref.output.begin(), ref.output.end(), data.begin())) << cut;
        for (size_t span : {1, 7, 65024}) {
            DriveResult r = drive(m11, part, plan_constant(span, 4096));
            ASSERT_EQ(r.violation, "") << cut;
            ASSERT_TRUE(r.completed) << cut;
            ASSERT_EQ(r.output, ref.output) << "cut " << cut << " span " << span;
        }
    }
}

// Regression: the Part's rule of taking missing distance bits as zeros let a
// tree whose 0-bit leads to a match decode zero bits for ever once the data
// had ended (each match "loaded" eight zero bits and used four). The entry
// now ends where its codes would use bits beyond the data.
TEST(Method11End, ZeroBitsPastTheEndAreNotDecoded) {
    // "0": a match of 3, "1": 'A' (the filler of the one-symbol code).
    Method11Tree t = method11_tree({{257, 1}}, 0, 'A');
    ASSERT_EQ(t.words.at(257), "0");
    Method11Stream s(t);
    s.bits().put_word("1");   // 'A'
    s.bits().put_word("0");   // a match; the zero padding and then the end of the data follow
    Bytes p = s.bytes();
    size_t real = p.size() * 8 - s.header_bits() - 1;   // bits behind the 'A'
    for (size_t span : {1, 100}) {
        DrivePlan plan = plan_constant(span, 4096);
        plan.max_calls = 1000;
        DriveResult r = drive(m11, p, plan);
        EXPECT_EQ(r.violation, "");   // the old rule: "too many calls"
        EXPECT_TRUE(r.completed);
        Method11Decoded ref = method11_reference_decode(p);
        EXPECT_EQ(ref.end, Method11End::data_ended);
        EXPECT_EQ(r.output, ref.output);
        // Each match takes 4 real bits (its code and the word 000); a match
        // whose word would need bits past the end is not written.
        EXPECT_EQ(r.output.size(), 1u + 3u * (real / 4));
    }
}

TEST(Method11End, DistanceCodeWithinTheLastBitsStillDecodes) {
    // The match's distance word (000, no low bits this early) ends exactly
    // at the end of the data: the 8 bits looked up reach past it, the word
    // does not.
    std::map<unsigned, unsigned> len = {{'A', 1}, {257, 2}, {256, 3}, {'B', 3}};
    Method11Tree t = method11_tree(len);
    for (int pad = 0; pad < 8; ++pad) {
        Method11Stream s(t);
        for (int i = 0; i < pad; ++i) s.literal('A');
        s.literal('B').match(3, 1);
        if (s.bits().bit_count() % 8 != 0) continue;
        Bytes p = s.bytes();
        for (size_t span : {1, 2, 100}) {
            DriveResult r = drive(m11, p, plan_constant(span, 4096));
            EXPECT_TRUE(r.completed);
            EXPECT_EQ(r.output, s.expected()) << "span " << span;
        }
        EXPECT_EQ(method11_reference_decode(p).output, s.expected());
        return;
    }
    FAIL() << "no padding ends the match on a byte boundary";
}

TEST(Method11Table, TableSize629Accepted) {
    // All 315 symbols with 2 unused... one unused entry at index 0 and the
    // pairs behind it: 1 + 2 * 314 = 629 entries.
    std::map<unsigned, unsigned> len;
    for (unsigned sym = 0; sym <= 314; ++sym) len[sym] = sym < 197 ? 8 : 9;   // 197/256 + 118/512 = 1
    Method11Tree t = method11_tree(len, 1);
    ASSERT_EQ(t.entries.size(), 629u);
    Method11Stream s(t);
    s.literals("629 entries").match(60, 3).match(3, 11).literal(0).literal(255).end();
    DriveResult r = drive(m11, s.bytes(), plan_constant(5, 61));
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.output, s.expected());
}

TEST(Method11Table, TableSize630EndsAtOnce) {
    BitWriter w;
    w.put(630, 16);
    w.put(10, 8);
    for (int i = 0; i < 630; ++i) w.put(630 + 'A', 10);
    Stepper st;
    auto r = st.step(w.bytes(), 0, w.bytes().size(), 4096, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.produced, 0);
    EXPECT_EQ(r.consumed, 2);
}

}  // namespace
