// The method 10 encoder and decoder together: round trips of text, binary,
// runs, marker-heavy and random data from nothing up to megabytes, the
// run-length layer on its own, and one stream decoded under many plans of
// input spans and rooms (split invariance), among them a multi-megabyte one
// that fills the dictionary, reuses slots and switches layouts both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoders/method10.h"
#include "packer/method10_encoder.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_driver.h"
#include "tests/support/method10_reference.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

const Decoder& m10 = *decoders::decoder_for(method10::method_number);

// ---------------------------------------------------------------------------
// Test data, deterministic.

// Words of a small vocabulary with spaces, punctuation and line ends:
// mostly dictionary codes, so the offset layout.
Bytes text(size_t n, uint32_t seed) {
    static const char* words[] = {"the", "of", "and", "to", "a", "in", "that", "is", "was", "he", "for", "it",
                                  "with", "as", "his", "on", "be", "at", "by", "archive", "installer", "disk",
                                  "directory", "extract", "program", "compression", "dictionary", "slot"};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
        uint32_t r = rng() % 20;
        b.push_back(r == 0 ? '.' : r == 1 ? ',' : r == 2 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Records of small integers, offsets, zero padding, text and nop sleds, as
// in a program file.
Bytes binary(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        switch (rng() % 5) {
        case 0: {  // a little-endian offset that grows
            uint32_t v = static_cast<uint32_t>(b.size() * 3 + rng() % 64);
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
            break;
        }
        case 1: b.insert(b.end(), rng() % 24, 0); break;
        case 2: b.insert(b.end(), rng() % 9, 0x90); break;
        case 3: {
            static const uint8_t op[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0xC3};
            b.insert(b.end(), op, op + 1 + rng() % 8);
            break;
        }
        default: b.push_back(static_cast<uint8_t>(rng())); break;
        }
    }
    b.resize(n);
    return b;
}

// Runs of every length up to past 255, of random bytes (0x90 among them).
Bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        uint8_t v = rng() % 7 == 0 ? 0x90 : static_cast<uint8_t>(rng() % 8);
        size_t len = rng() % 4 == 0 ? 1 + rng() % 700 : 1 + rng() % 6;
        b.insert(b.end(), len, v);
    }
    b.resize(n);
    return b;
}

// The marker byte everywhere: alone, in runs, before and after runs of the
// byte written before it.
Bytes marker_heavy(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        switch (rng() % 4) {
        case 0: b.push_back(0x90); break;
        case 1: b.insert(b.end(), 1 + rng() % 300, 0x90); break;
        case 2: {
            uint8_t v = static_cast<uint8_t>(rng() % 3);
            b.insert(b.end(), 1 + rng() % 5, v);
            b.push_back(0x90);
            b.insert(b.end(), 1 + rng() % 400, v);
            break;
        }
        default: b.push_back(static_cast<uint8_t>(0x8E + rng() % 5)); break;
        }
    }
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Text, then random bytes, then text again: the offset layout, the flagged
// layout, the offset layout, and the dictionary full and reused long before.
Bytes mixed(size_t n) {
    Bytes b = text(n * 5 / 10, 7);
    Bytes r = random_bytes(n / 10, 8);
    Bytes t = text(n - b.size() - r.size(), 9);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// ---------------------------------------------------------------------------
// Round trips.

struct Kind {
    const char* name;
    Bytes (*make)(size_t, uint32_t);
};
const Kind kinds[] = {{"text", text}, {"binary", binary}, {"runs", runs},
                      {"markers", marker_heavy}, {"random", random_bytes}};

using packer::Method10Parse;

class Method10RoundTrip : public ::testing::TestWithParam<std::tuple<Kind, size_t, Method10Parse>> {};

TEST_P(Method10RoundTrip, DecodesToTheInput) {
    const Kind& kind = std::get<0>(GetParam());
    size_t size = std::get<1>(GetParam());
    Bytes data = kind.make(size, static_cast<uint32_t>(size + 1));
    Bytes packed = packer::method10_encode(data.data(), data.size(), std::get<2>(GetParam()));
    DriveResult r = drive(m10, packed, plan_whole());
    ASSERT_EQ(r.violation, "");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.consumed, packed.size());
    ASSERT_EQ(r.output.size(), data.size());
    EXPECT_TRUE(r.output == data);
    if (size <= 300000) {
        // The encoder sends only codes the decoder has defined, never a
        // chain that loops.
        Method10Reference ref = method10_reference_decode(packed);
        EXPECT_TRUE(ref.end_code);
        EXPECT_EQ(ref.trace.undefined, 0u);
        EXPECT_EQ(ref.trace.loops, 0u);
        EXPECT_EQ(ref.trace.outside_links, 0u);
        EXPECT_TRUE(ref.output == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Data, Method10RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kinds),
                                            ::testing::Values(0, 1, 2, 3, 17, 255, 256, 257, 4099, 65536,
                                                              300000, 3 << 20),
                                            ::testing::Values(Method10Parse::best, Method10Parse::lookahead,
                                                              Method10Parse::greedy)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == Method10Parse::greedy      ? "_greedy"
                                     : std::get<2>(info.param) == Method10Parse::lookahead ? "_lookahead"
                                                                                           : "");
                         });

// Records that repeat with small changes, as in a JSON or log file. The
// longest match keeps cutting them at the same places; the lookahead parse,
// which takes a shorter code when the next one then reaches clearly further,
// can do much better there, or settle worse.
Bytes records(size_t n, uint32_t seed) {
    static const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    std::mt19937 rng(seed);
    std::string b;
    while (b.size() < n) {
        uint32_t id = rng() % 100000, name = rng() % 6, active = rng() % 2, score = rng() % 1000;
        b += "{\"id\": " + std::to_string(id) + ", \"name\": \"" + names[name] + "\", \"active\": " +
             (active ? "true" : "false") + ", \"score\": " + std::to_string(score) + "},\n";
    }
    b.resize(n);
    return Bytes(b.begin(), b.end());
}

// The default codes the stream both ways and keeps the smaller, so that it is
// never larger than the longest match, and gains where the lookahead does.
TEST(Method10Parse, BestOfLookaheadAndLongestMatch) {
    struct {
        uint32_t seed;
        bool lookahead_wins;
    } cases[] = {{6, true}, {5, false}};
    for (const auto& c : cases) {
        Bytes data = records(400000, c.seed);
        Bytes greedy = packer::method10_encode(data.data(), data.size(), Method10Parse::greedy);
        Bytes ahead = packer::method10_encode(data.data(), data.size(), Method10Parse::lookahead);
        Bytes best = packer::method10_encode(data.data(), data.size());
        Method10Reference g = method10_reference_decode(greedy);
        Method10Reference a = method10_reference_decode(ahead);
        ASSERT_TRUE(g.output == data) << c.seed;
        ASSERT_TRUE(a.output == data) << c.seed;
        EXPECT_GT(a.trace.reused, 0u);
        EXPECT_EQ(a.trace.undefined + a.trace.loops + a.trace.outside_links, 0u);
        EXPECT_EQ(a.trace.codes < g.trace.codes, c.lookahead_wins) << c.seed;
        EXPECT_EQ(ahead.size() < greedy.size(), c.lookahead_wins) << c.seed;
        EXPECT_TRUE(best == (c.lookahead_wins ? ahead : greedy)) << c.seed;
    }
}

// ---------------------------------------------------------------------------
// The run-length layer: what the dictionary must yield for the bytes given.

struct RunCase {
    const char* name;
    const char* data;
    const char* layer;
};

class Method10RunLength : public ::testing::TestWithParam<RunCase> {};

TEST_P(Method10RunLength, Layer) {
    Bytes data = from_hex(GetParam().data);
    Bytes layer = packer::method10_run_length(data.data(), data.size());
    EXPECT_EQ(hex(layer, 100), hex(from_hex(GetParam().layer), 100));
    Bytes packed = packer::method10_encode(data.data(), data.size());
    EXPECT_EQ(drive(m10, packed, plan_constant(1, 1)).output, data);
}

std::string times(const char* byte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += byte;
    return s;
}

const std::string run_16 = times("41", 16);
const std::string run_17 = times("41", 17);
const std::string run_255 = times("41", 255);
const std::string run_270 = times("41", 270);
const std::string run_270_layer = "41 90 FF" + times("41", 15);
const std::string run_300 = times("41", 300);
const std::string markers_3 = times("90", 3);
const std::string run_after_marker = "41 90" + times("41", 16);
const std::string run_600_after_marker = "41 90" + times("41", 600);
const std::string marker_first = "90" + run_17;

const RunCase run_cases[] = {
    {"plain", "41 42 43", "41 42 43"},
    {"short_runs_stay_plain", "41 41 41 42 42", "41 41 41 42 42"},
    {"run_of_16_stays_plain", run_16.c_str(), run_16.c_str()},
    {"run_of_17", run_17.c_str(), "41 90 11"},
    {"run_of_255", run_255.c_str(), "41 90 FF"},
    // A rest too short for a run of its own stays plain.
    {"run_of_270", run_270.c_str(), run_270_layer.c_str()},
    {"run_of_300", run_300.c_str(), "41 90 FF 90 2E"},
    {"marker", "90", "90 00"},
    {"marker_run", markers_3.c_str(), "90 00 90 00 90 00"},
    // After a marker byte last_byte is still 41: its run needs no 41 first.
    {"run_after_marker", run_after_marker.c_str(), "41 90 00 90 11"},
    {"long_run_after_marker", run_600_after_marker.c_str(), "41 90 00 90 FF 90 FF 90 5D"},
    {"marker_first", marker_first.c_str(), "90 00 41 90 11"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Method10RunLength, ::testing::ValuesIn(run_cases),
                         test_support::CaseName());

// ---------------------------------------------------------------------------
// Split invariance: the same stream under every plan gives the same bytes:
// every span up to 24 bytes with rooms from 1 byte up on a stream of 15 KB
// of data, and a 3 MB one under the extractor's plan, one-byte spans,
// small rooms and random plans.

TEST(Method10Split, EverySpanAndRoomOfASmallStream) {
    Bytes data = mixed(12000);
    Bytes more = marker_heavy(3000, 3);
    data.insert(data.end(), more.begin(), more.end());
    Bytes packed = packer::method10_encode(data.data(), data.size());
    const uint16_t rooms[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 64, 255, 256, 500, 501, 4095, 4096};
    for (size_t span = 1; span <= 24; ++span) {
        for (uint16_t room : rooms) {
            DriveResult r = drive(m10, packed, plan_constant(span, room));
            ASSERT_EQ(r.violation, "") << "span " << span << " room " << room;
            ASSERT_TRUE(r.completed);
            ASSERT_TRUE(r.output == data) << "span " << span << " room " << room;
        }
    }
    for (size_t span : {64, 100, 512, 4096, 65024}) {
        DriveResult r = drive(m10, packed, plan_constant(span, 1));
        ASSERT_TRUE(r.output == data) << "span " << span;
    }
}

class Method10BigSplit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new Bytes(mixed(3 << 20));
        packed_ = new Bytes(packer::method10_encode(data_->data(), data_->size()));
    }
    static void TearDownTestSuite() {
        delete data_;
        delete packed_;
    }
    static Bytes* data_;
    static Bytes* packed_;
};
Bytes* Method10BigSplit::data_ = nullptr;
Bytes* Method10BigSplit::packed_ = nullptr;

// What the stream goes through, so that the plans below cover it.
TEST_F(Method10BigSplit, StreamReachesReuseAndBothLayouts) {
    Method10Reference ref = method10_reference_decode(*packed_);
    EXPECT_TRUE(ref.output == *data_);
    EXPECT_GT(ref.trace.reused, 100000u);
    EXPECT_GE(ref.trace.to_offset, 2u);
    EXPECT_GE(ref.trace.to_flagged, 1u);
    EXPECT_GT(ref.trace.markers, 0u);
    EXPECT_EQ(ref.trace.max_code_bits, 13u);
}

TEST_F(Method10BigSplit, ConstantPlans) {
    struct {
        size_t span;
        uint16_t room;
    } plans[] = {{65024, 4096}, {1, 4096}, {4096, 501}, {7, 4096}, {65024, 61}, {3, 999}};
    for (const auto& p : plans) {
        DriveResult r = drive(m10, *packed_, plan_constant(p.span, p.room));
        ASSERT_EQ(r.violation, "") << p.span << "/" << p.room;
        ASSERT_TRUE(r.completed);
        ASSERT_EQ(r.output.size(), data_->size()) << p.span << "/" << p.room;
        ASSERT_TRUE(r.output == *data_) << p.span << "/" << p.room;
    }
}

TEST_F(Method10BigSplit, RandomPlans) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        DriveResult r = drive(m10, *packed_, plan_random(seed, seed * 997, 1, 4096));
        ASSERT_EQ(r.violation, "") << "seed " << seed;
        ASSERT_TRUE(r.output == *data_) << "seed " << seed;
    }
}

// Between calls, the part of decode_stack that holds no bytes still to be
// written is the decoder's own scratch: whatever it holds there, and
// whatever is written into it from outside, the bytes come out the same.
// Scribbles: random bytes, zeros, and each slot's entry set near the length
// of its string (so that a walk guided by it goes a step too far or stops a
// step short), on every call of plans with small rooms and cuts.
TEST_F(Method10BigSplit, StackScratchBetweenCallsDoesNotMatter) {
    constexpr size_t depth_at = 14, stack_at = 34, table = 7936;
    auto stack_depth = [](const Bytes& st) { return size_t{st[depth_at]} | size_t{st[depth_at + 1]} << 8; };
    std::mt19937 rng(77);
    auto random_bytes = [&](Bytes& st) {
        for (size_t i = stack_depth(st); i < table; ++i) st[stack_at + i] = static_cast<uint8_t>(rng());
    };
    auto zeros = [&](Bytes& st) {
        for (size_t i = stack_depth(st); i < table; ++i) st[stack_at + i] = 0;
    };
    auto near_lengths = [&](Bytes& st) {
        for (size_t i = stack_depth(st); i < table; ++i) {
            uint8_t v = st[stack_at + i];
            int d = static_cast<int>(rng() % 3) - 1;  // one less, the same, one more
            st[stack_at + i] = static_cast<uint8_t>(v + d);
        }
    };
    std::function<void(Bytes&)> scribbles[] = {random_bytes, zeros, near_lengths};
    for (size_t k = 0; k < 3; ++k) {
        DrivePlan plan = plan_random(static_cast<uint32_t>(40 + k), 3000, 501, 4096);
        plan.between = scribbles[k];
        DriveResult r = drive(m10, *packed_, plan);
        ASSERT_EQ(r.violation, "") << "scribble " << k;
        ASSERT_TRUE(r.completed);
        ASSERT_TRUE(r.output == *data_) << "scribble " << k;
    }
}

// The block is shared between entries and never cleared: an entry decodes
// the same after others (of method 10, or bytes of any kind) left their
// state in it.
TEST(Method10Split, EntriesShareOneBlock) {
    Bytes a = binary(200000, 1), b = text(100000, 2);
    Bytes pa = packer::method10_encode(a.data(), a.size());
    Bytes pb = packer::method10_encode(b.data(), b.size());
    Bytes block(40214, 0x00);
    DrivePlan plan = plan_random(5, 5000, 501, 4096);
    EXPECT_TRUE(drive(m10, pa, plan, &block).output == a);
    EXPECT_TRUE(drive(m10, pb, plan, &block).output == b);
    std::mt19937 rng(3);
    for (uint8_t& v : block) v = static_cast<uint8_t>(rng());
    EXPECT_TRUE(drive(m10, pa, plan, &block).output == a);
    EXPECT_TRUE(drive(m10, pa, plan_whole(), &block).output == a);
}

}  // namespace
