// Method 11 at every level: streams the decoder (driven as the extractor
// drives it, and the reference decoder) restores exactly; the size the
// counts predict is the size of the stream; and segments parsed in any
// order, as the parallel packer parses them, give the stream that parsing
// them in order gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>

#include "decoders/method11.h"
#include "packer/method11_encoder.h"
#include "tests/packer/test_data.h"
#include "tests/support/decoder_driver.h"
#include "tests/support/method11_reference.h"

namespace {

using namespace testing_support;
using packer_test::Bytes;

// Generated data is encoded with `method11_encode` at each level and decoded twice, by a reference
// decoder and by the real one. A second path, `encode_by_segments`, builds the same stream from
// the encoder's separate steps: prices from byte counts, parsing passes that yield counts and new
// prices, then a coder fed with the last pass's tokens. Comparing the two paths shows that segment
// order does not matter and that the counts alone give the packed size. A last test compares the
// sizes of three levels.
const Decoder& m11 = *decoders::decoder_for(method11::method_number);

struct DataCase {
    const char* name;
    Bytes (*make)(size_t, uint32_t);
    size_t size;
};

// The seed is unused and is there only to fit the `make` pointer.
Bytes spaces(size_t n, uint32_t) { return Bytes(n, ' '); }

// The run of spaces is a case of its own because the history before the first byte is taken to be
// spaces, so a match can reach back before the data begins.
const DataCase data_cases[] = {
    {"empty", packer_test::text, 0},
    {"one_byte", packer_test::text, 1},
    {"text_61", packer_test::text, 61},
    {"text_4097", packer_test::text, 4097},
    {"text_70000", packer_test::text, 70000},
    {"spaces_300", spaces, 300},
    {"runs_50000", packer_test::runs, 50000},
    {"binary_40000", packer_test::binary, 40000},
    {"random_20000", packer_test::random_bytes, 20000},
    // Across the first segment's end, where the next segment's parse
    // starts from the 8,192 bytes before it.
    {"text_segment_and_9000", packer_test::text, packer::method11_segment + 9000},
};

struct LevelCase {
    int level;
    DataCase data;
};

std::vector<LevelCase> level_cases() {
    std::vector<LevelCase> v;
    for (int level = packer::method11_fastest_level; level <= packer::method11_smallest_level; ++level)
        for (const DataCase& d : data_cases) v.push_back({level, d});
    return v;
}

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level" << c.level << "_" << c.data.name; }

class Method11Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Method11Levels, DecodersRestoreTheData) {
    const LevelCase& c = GetParam();
    const Bytes data = c.data.make(c.data.size, 7);
    const Bytes packed = packer::method11_encode(data.data(), data.size(), c.level);

    const Method11Decoded ref = method11_reference_decode(packed);
    EXPECT_EQ(ref.end, Method11End::end_code);
    ASSERT_EQ(ref.output, data);
    // The bits used are rounded up to bytes: 17 bits fill 3 bytes, and a longer stream would carry
    // bytes nobody reads.
    EXPECT_EQ((ref.bits_used + 7) / 8, packed.size()) << "bytes behind the end code";

    // The random plan is seeded with the level, so a failing case fails the same way when it is
    // run again.
    const DrivePlan plan = data.size() > 100000 ? plan_whole(4096) : plan_random(c.level, 3000, 501, 4096);
    const DriveResult r = drive(m11, packed, plan);
    ASSERT_EQ(r.violation, "");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.output, data);
}

INSTANTIATE_TEST_SUITE_P(Levels, Method11Levels, ::testing::ValuesIn(level_cases()), [](const auto& info) {
    return "level" + std::to_string(info.param.level) + "_" + info.param.data.name;
});

// The entry as the parallel packer makes it: each pass's segments in a
// shuffled order, counts added as they come, tokens kept per segment.
Bytes encode_by_segments(const Bytes& data, int level, uint32_t seed, uint64_t* predicted) {
    const size_t seg = packer::method11_segment;
    // Rounds up, so a short last piece is a segment too. Empty data gives no segments: nothing is
    // parsed, and the coder is started with zero counts and only finished.
    const size_t segments = (data.size() + seg - 1) / seg;
    std::vector<size_t> order(segments);
    for (size_t k = 0; k < segments; ++k) order[k] = k;
    std::mt19937 rng(seed);
    // Counted over the whole input, not per segment, so every segment starts from the same first
    // prices.
    uint64_t byte_counts[256] = {};
    for (uint8_t b : data) ++byte_counts[b];
    packer::Method11Prices prices = packer::method11_first_prices(byte_counts, data.size());
    packer::Method11Counts counts;
    // Indexed by the segment's place in the data, not by when it was parsed, so the coder can
    // later take the tokens in order.
    std::vector<Bytes> tokens(segments);
    const int passes = packer::method11_passes(level);
    for (int pass = 0; pass < passes; ++pass) {
        const bool last = pass + 1 == passes;
        // Counts start afresh in each pass. What remains after the loop describes the last pass
        // only, the one whose tokens are coded.
        counts = packer::Method11Counts{};
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k : order) {
            const size_t at = k * seg, n = std::min(seg, data.size() - at);
            // The parser gets the history directly in front of the segment. The first segment has
            // nothing before it and keeps the spaces. Later ones take the real bytes, which
            // requires a segment to be at least as long as the history.
            Bytes view(packer::method11_history, ' ');
            if (k > 0) view.assign(data.begin() + static_cast<long>(at - packer::method11_history),
                                   data.begin() + static_cast<long>(at));
            view.insert(view.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
            packer::Method11Counts mine;
            packer::VectorSink sink(tokens[k]);
            tokens[k].clear();
            // Earlier passes get no sink: they are run for their counts alone, and only the last
            // one writes tokens.
            packer::method11_parse_segment(view.data(), n, at, data.size(), level, prices, mine,
                                           last ? &sink : nullptr);
            // Adding is the same in any order, so the shuffle cannot show in the totals.
            counts.add(mine);
        }
        // Prices change only between passes, once all segments are counted. Changing them inside a
        // pass would make a segment's parse depend on which ones came before it.
        if (!last) prices = packer::method11_next_prices(counts);
    }
    *predicted = packer::method11_packed_size(counts);
    Bytes out;
    packer::VectorSink sink(out);
    // The coder takes the complete counts before its first token, so it can be made only after
    // every segment is parsed.
    packer::Method11Coder coder(counts, sink);
    // The tokens in pieces of odd sizes, which cut tokens in two.
    for (const Bytes& t : tokens)
        for (size_t at = 0; at < t.size(); at += 333) coder.tokens(t.data() + at, std::min<size_t>(333, t.size() - at));
    coder.finish();
    return out;
}

class Method11Segments : public ::testing::TestWithParam<int> {};

TEST_P(Method11Segments, AnyOrderGivesTheSameStream) {
    const int level = GetParam();
    Bytes data = packer_test::text(packer::method11_segment + 100000, 3);
    const Bytes more = packer_test::binary(100000, 4);
    // Mixed data in the first segment makes the segments differ in their counts, so a mix-up
    // between them would show in the stream.
    data.insert(data.begin() + packer::method11_segment / 2, more.begin(), more.end());
    const Bytes whole = packer::method11_encode(data.data(), data.size(), level);
    uint64_t predicted = 0;
    // The level is also the seed of the shuffle, so each level repeats its own order on every run.
    const Bytes shuffled = encode_by_segments(data, level, static_cast<uint32_t>(level), &predicted);
    EXPECT_TRUE(shuffled == whole);
    EXPECT_EQ(predicted, whole.size());
    const DriveResult r = drive(m11, whole, plan_whole(4096));
    EXPECT_EQ(r.output, data);
}

INSTANTIATE_TEST_SUITE_P(Levels, Method11Segments, ::testing::Values(1, 6, 8),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

TEST(Method11Levels, PredictedSizeIsTheStreamSize) {
    // The packer chooses methods by this size before it codes the stream.
    for (int level = packer::method11_fastest_level; level <= packer::method11_smallest_level; ++level) {
        for (const DataCase& d : data_cases) {
            if (d.size > 100000) continue;
            const Bytes data = d.make(d.size, 11);
            uint64_t predicted = 0;
            const Bytes packed = encode_by_segments(data, level, 1, &predicted);
            // This includes the empty input, where the prediction has to match a stream made
            // without any tokens.
            EXPECT_EQ(predicted, packed.size()) << "level " << level << " " << d.name;
        }
    }
}

// Both comparisons are strict, so two levels that packed this text to the same size would fail.
TEST(Method11Levels, HigherLevelsPackTextSmaller) {
    const Bytes data = packer_test::text(300000, 5);
    const size_t fastest = packer::method11_encode(data.data(), data.size(), 1).size();
    const size_t lazy = packer::method11_encode(data.data(), data.size(), 6).size();
    const size_t optimal = packer::method11_encode(data.data(), data.size(), 9).size();
    EXPECT_LT(lazy, fastest);
    EXPECT_LT(optimal, lazy);
}

}  // namespace
