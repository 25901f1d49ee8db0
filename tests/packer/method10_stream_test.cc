// The method 10 encoder fed in pieces, as the packer feeds it from disk:
// the stream is the one the whole input gives, however the input is cut
// (runs and marker bytes cut in two, pieces shorter than a code's string,
// the lookahead's reach), and the decoder restores the input from it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>

#include "decoders/method10.h"
#include "packer/method10_encoder.h"
#include "tests/packer/test_data.h"
#include "tests/support/decoder_driver.h"

namespace {

using namespace testing_support;
using packer::Method10Parse;
using packer_test::Bytes;

const Decoder& m10 = *decoders::decoder_for(method10::method_number);

Bytes encode_in_pieces(const Bytes& data, Method10Parse parse, const std::function<size_t(size_t)>& piece) {
    Bytes out;
    packer::VectorSink sink(out);
    packer::Method10Encoder encoder(parse, sink);
    size_t at = 0;
    for (size_t n = 0; at < data.size(); ++n) {
        const size_t len = std::min(piece(n), data.size() - at);
        encoder.put(data.data() + at, len);
        at += len;
    }
    encoder.finish();
    return out;
}

struct PieceCase {
    const char* name;
    std::function<size_t(size_t)> piece;
};

const PieceCase piece_cases[] = {
    {"one_byte", [](size_t) { return size_t{1}; }},
    {"seven_bytes", [](size_t) { return size_t{7}; }},
    {"spill_chunks", [](size_t) { return size_t{65536}; }},
    {"random_up_to_40000", [](size_t n) { return 1 + static_cast<size_t>(std::mt19937(static_cast<uint32_t>(n))() % 40000); }},
};

struct StreamCase {
    const char* data_name;
    Bytes (*make)(size_t, uint32_t);
    size_t size;
    Method10Parse parse;
    PieceCase pieces;
};

std::vector<StreamCase> stream_cases() {
    struct D {
        const char* name;
        Bytes (*make)(size_t, uint32_t);
        size_t size;
    };
    const D data[] = {{"text", packer_test::text, 150000},
                      {"runs", packer_test::runs, 120000},
                      {"binary", packer_test::binary, 90000},
                      {"random", packer_test::random_bytes, 30000}};
    std::vector<StreamCase> v;
    for (const D& d : data)
        for (Method10Parse p : {Method10Parse::lookahead, Method10Parse::greedy})
            for (const PieceCase& pc : piece_cases) {
                // One byte at a time is slow for nothing on the larger data.
                if (pc.piece(0) == 1 && d.size > 100000) continue;
                v.push_back({d.name, d.make, d.size, p, pc});
            }
    return v;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.data_name << "_" << c.pieces.name; }

class Method10Pieces : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Method10Pieces, SameStreamAsTheWholeInput) {
    const StreamCase& c = GetParam();
    const Bytes data = c.make(c.size, 5);
    const Bytes whole = packer::method10_encode(data.data(), data.size(), c.parse);
    const Bytes pieces = encode_in_pieces(data, c.parse, c.pieces.piece);
    EXPECT_TRUE(pieces == whole) << pieces.size() << " against " << whole.size();
    const DriveResult r = drive(m10, pieces, plan_whole(4096));
    ASSERT_EQ(r.violation, "");
    EXPECT_EQ(r.output, data);
}

INSTANTIATE_TEST_SUITE_P(Pieces, Method10Pieces, ::testing::ValuesIn(stream_cases()), [](const auto& info) {
    const StreamCase& c = info.param;
    return std::string(c.data_name) + (c.parse == Method10Parse::lookahead ? "_lookahead_" : "_greedy_") +
           c.pieces.name;
});

TEST(Method10Pieces, RunCutAtEveryPlace) {
    // A run of 600 copies (three run markers) and a run of marker bytes,
    // the input cut once at every place.
    Bytes data(5, 'a');
    data.insert(data.end(), 600, 'b');
    data.insert(data.end(), 40, 0x90);
    data.insert(data.end(), 20, 'b');
    const Bytes whole = packer::method10_encode(data.data(), data.size(), Method10Parse::greedy);
    for (size_t cut = 1; cut < data.size(); ++cut) {
        const Bytes two = encode_in_pieces(data, Method10Parse::greedy, [&](size_t n) { return n == 0 ? cut : data.size(); });
        ASSERT_TRUE(two == whole) << "cut at " << cut;
    }
}

TEST(Method10Pieces, StreamLengthSoFarNeverPassesTheEnd) {
    // The packer gives up a parse once its stream so far is longer than a
    // finished candidate: the length so far must never exceed the final one.
    const Bytes data = packer_test::text(200000, 9);
    Bytes out;
    packer::VectorSink sink(out);
    packer::Method10Encoder encoder(Method10Parse::lookahead, sink);
    std::vector<uint64_t> so_far;
    for (size_t at = 0; at < data.size(); at += 10000) {
        encoder.put(data.data() + at, std::min<size_t>(10000, data.size() - at));
        so_far.push_back(encoder.bits_so_far());
    }
    encoder.finish();
    EXPECT_TRUE(std::is_sorted(so_far.begin(), so_far.end()));
    EXPECT_LE(so_far.back(), out.size() * 8);
}

}  // namespace
