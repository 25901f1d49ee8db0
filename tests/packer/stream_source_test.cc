// The feeding loop with its packed bytes read from a source as it reaches
// them (how the tool decodes a file without holding it): the same calls,
// bytes and counts as with the bytes in memory, under every kind of plan;
// a source that fails stops the feed with what was written so far.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "packer/encoders.h"
#include "packer/stream_decoder.h"
#include "tests/support/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The same packed bytes are decoded twice, once from memory and once through a source callback,
// and the two runs must agree in output, calls and bytes consumed. Each run's result and output
// are kept together here; keep() collects the output and from() serves the packed bytes, or fails
// at a chosen offset. Both callbacks hold references, so the vectors must outlive the feed.
struct Fed {
    packer::DriveResult result;
    Bytes out;
};

packer::Sink keep(Bytes& out) {
    return [&out](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    };
}

// A read that would cross fail_at is refused whole, with nothing copied: with fail_at 100, 20
// bytes from offset 90 fail. The default never fails.
packer::Source from(const Bytes& packed, size_t fail_at = SIZE_MAX) {
    return [&packed, fail_at](size_t offset, uint8_t* out, size_t count) {
        if (offset + count > fail_at) return false;
        std::memcpy(out, packed.data() + offset, count);
        return true;
    };
}

struct PlanCase {
    const char* name;
    // A function and not a finished plan: it is called afresh for each feed, so the memory run
    // cannot leave anything in the plan that the source run would see.
    packer::DrivePlan (*plan)();
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class SourceFed : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SourceFed, AsFedFromMemory) {
    std::string text;
    // About 318,000 bytes that repeat every 97 lines.
    for (int i = 0; i < 20000; ++i) text += "ledger line " + std::to_string(i % 97) + "\r\n";
    for (uint8_t method : {10, 11}) {
        const Bytes packed =
            packer::encoder_for(method)->encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        const decoders::Decoder& d = *decoders::decoder_for(method);
        Fed memory, source;
        memory.result = packer::feed_decoder(d, packed.data(), packed.size(), GetParam().plan(), keep(memory.out));
        source.result = packer::feed_decoder(d, packed.size(), from(packed), GetParam().plan(), keep(source.out));
        // Compared whole, told by size: the bytes run to megabytes.
        EXPECT_TRUE(source.out == memory.out) << int{method} << ": " << source.out.size() << " bytes against "
                                              << memory.out.size();
        // The comparison with the original text catches the case where both runs are wrong in the
        // same way.
        EXPECT_TRUE(std::string(source.out.begin(), source.out.end()) == text) << int{method};
        EXPECT_EQ(source.result.calls, memory.result.calls) << int{method};
        EXPECT_EQ(source.result.consumed, memory.result.consumed) << int{method};
        EXPECT_TRUE(source.result.completed_by_itself == memory.result.completed_by_itself) << int{method};
        EXPECT_FALSE(source.result.read_failed);
        EXPECT_EQ(source.result.violation, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packer, SourceFed,
    ::testing::ValuesIn(std::vector<PlanCase>{
        {"Extractor", [] { return packer::plan_extractor(); }},
        {"ExtractorEndOfInputLate",
         [] {
             packer::DrivePlan p = packer::plan_extractor();
             p.end_of_input_late = true;
             return p;
         }},
        {"OneByteChunksInTheLeastRoom", [] { return packer::plan_constant(1, 501); }},
        {"Random", [] { return packer::plan_random(7, 3000, 501, 4096); }},
    }),
    test_support::CaseName());

TEST(SourceFed, AFailedReadStopsTheFeed) {
    const std::string text(300000, 'q');
    const Bytes packed = packer::encoder_for(11)->encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Bytes out;
    const packer::DriveResult r = packer::feed_decoder(*decoders::decoder_for(11), packed.size(),
                                                       from(packed, packed.size() / 2), packer::plan_constant(64, 4096),
                                                       keep(out));
    EXPECT_TRUE(r.read_failed);
    EXPECT_FALSE(r.completed);
    // The source gives nothing beyond the halfway offset, so the decoder cannot have consumed more
    // than that.
    EXPECT_LE(r.consumed, packed.size() / 2);
    // What came out before the failure must be a correct beginning of the text; its length is left
    // open.
    EXPECT_TRUE(std::string(out.begin(), out.end()) == text.substr(0, out.size()));
}

}  // namespace
