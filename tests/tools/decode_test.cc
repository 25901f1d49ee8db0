// `tallyset decode` writes what the extractor would write for a raw stream
// and says whether the stream was whole: one cut short, one with bytes
// behind its end code, garbage and a stream that gives more than any entry
// holds exit 1 (they once exited 0 with partial output). A whole stream
// whose last distance code is looked up through bits past its end, as a
// sound method 11 stream may be, is whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "packer/encoders.h"
#include "packer/stream_decoder.h"
#include "tests/support/case_name.h"
#include "tests/support/method11_stream.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using tool_test::tallyset;

using Bytes = std::vector<uint8_t>;

Bytes encoded(uint8_t method, const std::string& text) {
    return packer::encoder_for(method)->encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the extractor writes for the stream: the feeding loop's extractor plan.
std::string extracted(uint8_t method, const Bytes& stream) {
    std::string out;
    (void)packer::feed_decoder(*decoders::decoder_for(method), stream.data(), stream.size(), packer::plan_extractor(),
                               [&](const uint8_t* bytes, size_t n) {
                                   out.append(reinterpret_cast<const char*>(bytes), n);
                                   return true;
                               });
    return out;
}

const char cut_short[] = "tallyset decode: the stream is cut short: its data ends before its end code\n";

std::string trailing(size_t size) {
    return "tallyset decode: the stream's end code comes before the last of its " + std::to_string(size) +
           " bytes; what follows it is not part of it\n";
}

// Runs decode on stream with standard output captured and with -o.
struct Decoded {
    e2e::Outcome to_stdout, to_file;
    bool file_made;
    std::string file;
};

Decoded run_decode(uint8_t method, const Bytes& stream) {
    TempDir dir;
    e2e::write_file(dir / "s.bin", as_string(stream));
    Decoded d;
    d.to_stdout = tallyset({"decode", "-m", std::to_string(method), "s.bin"}, dir.path());
    d.to_file = tallyset({"decode", "-m", std::to_string(method), "-o", "out.bin", "s.bin"}, dir.path());
    d.file_made = ::access((dir / "out.bin").c_str(), F_OK) == 0;
    d.file = e2e::read_file(dir / "out.bin");
    return d;
}

struct StreamCase {
    const char* name;
    uint8_t method;
    Bytes (*stream)();
    const char* err;  // empty: whole; "trailing": bytes behind its end code
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const std::string text = "tally ho, tally ho: the ledger balances, the ledger balances\r\n";

std::vector<StreamCase> stream_cases() {
    return {
        {"Whole10", 10, [] { return encoded(10, text); }, ""},
        {"Whole11", 11, [] { return encoded(11, text); }, ""},
        {"Empty10", 10, [] { return Bytes{}; }, cut_short},
        {"Empty11", 11, [] { return Bytes{}; }, cut_short},
        {"BytesBehindTheEnd10", 10,
         [] {
             Bytes b = encoded(10, text);
             b.insert(b.end(), {'x', 'y', 'z'});
             return b;
         },
         "trailing"},
        {"BytesBehindTheEnd11", 11,
         [] {
             Bytes b = encoded(11, text);
             b.push_back(0);
             return b;
         },
         "trailing"},
        // A method 11 table size out of range ends the entry after two bytes.
        {"Garbage11", 11, [] { return Bytes(5000, 0xE7); }, "trailing"},
    };
}

class DecodeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodeStream, WritesWhatTheExtractorWouldAndSaysIfTheStreamIsWhole) {
    NEED_TOOL();
    const StreamCase& c = GetParam();
    const Bytes stream = c.stream();
    const Decoded d = run_decode(c.method, stream);
    const std::string expected = extracted(c.method, stream);
    EXPECT_EQ(d.to_stdout.out, expected);
    const std::string err = std::string(c.err) == "trailing" ? trailing(stream.size()) : c.err;
    EXPECT_EQ(d.to_stdout.err, err);
    EXPECT_EQ(d.to_stdout.code, err.empty() ? 0 : 1);
    EXPECT_EQ(d.to_file.err, err);
    // A file is made only of a whole stream: nothing half-written.
    EXPECT_EQ(d.file_made, err.empty());
    if (err.empty()) {
        EXPECT_EQ(d.file, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, DecodeStream, ::testing::ValuesIn(stream_cases()), test_support::CaseName());

class DecodeCut : public ::testing::TestWithParam<uint8_t> {};

// Cut at every byte: always told, always the extractor's bytes.
TEST_P(DecodeCut, AtEveryByteIsToldAndGivesTheExtractorsBytes) {
    NEED_TOOL();
    const uint8_t method = GetParam();
    const Bytes whole = encoded(method, text);
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const Bytes stream(whole.begin(), whole.begin() + static_cast<long>(cut));
        TempDir dir;
        e2e::write_file(dir / "s.bin", as_string(stream));
        const e2e::Outcome o = tallyset({"decode", "-m", std::to_string(method), "s.bin"}, dir.path());
        EXPECT_EQ(o.code, 1) << "cut at " << cut;
        EXPECT_EQ(o.err, cut_short) << "cut at " << cut;
        EXPECT_EQ(o.out, extracted(method, stream)) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, DecodeCut, ::testing::Values(10, 11),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return "Method" + std::to_string(info.param);
                         });

// A whole method 11 stream that ends with a match: the decoder loads a
// byte for the distance code's 8-bit lookup, which may lie past the data.
// Each count of leading literals moves the byte boundary; at least one
// makes the decoder stop for input with the end code still in its bits.
TEST(Decode, AWholeStreamWhoseLastLookupReachesPastItsEnd) {
    NEED_TOOL();
    using testing_support::Method11Stream;
    const testing_support::Method11Tree tree =
        testing_support::method11_tree({{'A', 2}, {'B', 2}, {256, 2}, {257, 2}});
    bool stopped_for_input = false;
    for (int literals = 1; literals <= 8; ++literals) {
        Method11Stream s(tree);
        for (int i = 0; i < literals; ++i) s.literal(i % 2 ? 'B' : 'A');
        s.match(3, 1).end();
        const Bytes stream = s.bytes();
        packer::DrivePlan plan = packer::plan_extractor();
        plan.end_of_input_late = true;
        const packer::DriveResult r =
            packer::feed_decoder(*decoders::decoder_for(11), stream.data(), stream.size(), plan, nullptr);
        stopped_for_input = stopped_for_input || !r.completed_by_itself;
        const Decoded d = run_decode(11, stream);
        EXPECT_EQ(d.to_stdout.code, 0) << literals << " literals: " << d.to_stdout.err;
        EXPECT_EQ(d.to_stdout.out, as_string(s.expected())) << literals << " literals";
        EXPECT_TRUE(d.file_made) << literals << " literals";
    }
    EXPECT_TRUE(stopped_for_input) << "no case reached past the data; the test shows nothing";
}

// More than an entry holds: 30,081,024 zeros, a few bytes of method 10.
TEST(Decode, MoreThanAnEntryHoldsIsNotAnEntrysData) {
    NEED_TOOL();
    const std::string zeros(30081024, '\0');
    const Bytes stream =
        packer::encoder_for(10)->encode(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size());
    TempDir dir;
    e2e::write_file(dir / "s.bin", as_string(stream));
    const e2e::Outcome o = tallyset({"decode", "-m", "10", "-o", "out.bin", "s.bin"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err,
              "tallyset decode: the stream gives more than 30081023 bytes, more than an entry holds: not an "
              "entry's data\n");
    EXPECT_NE(::access((dir / "out.bin").c_str(), F_OK), 0);
}

}  // namespace
