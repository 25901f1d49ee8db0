// The extended area: resynchronisation after a bad record, comments larger
// than the input block.
#include <gtest/gtest.h>

#include <cstring>

#include "extractor/extended_records.h"
#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

ArchiveBuilder two() {
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").stored("B.TXT", "bravo!");
    return a;
}

struct ResyncCase {
    const char* name;
    std::function<ArchiveBuilder()> archive;
    std::string transcript;
    std::string keys = "";
};

class Resync : public ::testing::TestWithParam<ResyncCase> {};

TEST_P(Resync, Transcript) {
    FakeServices dos;
    EXPECT_EQ(run_sfx(dos, GetParam().archive().bytes(), "", GetParam().keys), 0);
    EXPECT_EQ(test_support::visible(dos.transcript), test_support::visible(GetParam().transcript));
}

INSTANTIATE_TEST_SUITE_P(
    Records, Resync,
    ::testing::Values(
        ResyncCase{"CandidateBehindJunk",
                   [] { return two().end_marker().raw("JUNKJUNK").comment(1, "one").closing(); },
                   warning + skipped(8) + "one\r\n" + expanded("A.TXT") + expanded("B.TXT")},
        ResyncCase{"MarkersThatCannotBeRecordsArePassedOver",
                   [] {
                       return two()
                           .end_marker()
                           .raw("JUNK")
                           .raw(test_support::record_header(1, 9, 0))            // entry 9 of 2
                           .raw(test_support::record_header(0, 1, 0))            // type 0
                           .raw(test_support::record_header(1, 2, 1000000))      // beyond the file
                           .comment(2, "two")
                           .closing();
                   },
                   warning + skipped(28) + expanded("A.TXT") + "two\r\n" + expanded("B.TXT")},
        ResyncCase{"OtherTypeCandidateIsPassedOverByItsLength",
                   [] {
                       return two()
                           .end_marker()
                           .raw("J")
                           .record(7, 0, "\xFE\xFE\xFE")
                           .comment(0, "zero")
                           .closing();
                   },
                   warning + skipped(1) + "zero\r\nContinue? [Y/N]:y\r\n" + expanded("A.TXT") +
                       expanded("B.TXT"),
                   "y"},
        ResyncCase{"NoCandidateEndsTheArea",
                   [] { return two().end_marker().raw("no records here at all"); },
                   warning + expanded("A.TXT") + expanded("B.TXT")}),
    test_support::CaseName());

TEST(Comments, LongerThanTheInputBlockArePrintedInPortions) {
    FakeServices dos;
    dos.set_largest_free(2514 + 878);  // input block of 1,024 bytes
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\r\n";
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").end_marker().comment(1, text).closing();
    EXPECT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, text + "\r\n" + expanded("A.TXT"));
    EXPECT_EQ(dos.count_calls("read_file 5 1023 -> 1023"), static_cast<int>(text.size() / 1023));
}

TEST(Candidates, TakenOnlyWhenTheyCouldBeSound) {
    using extractor::ExtendedRecord;
    const uint32_t size = 1000;
    EXPECT_TRUE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 1, 2, 10}, 500, size, 2, 3));
    EXPECT_TRUE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 9, 3, 492}, 500, size, 2, 3));
    EXPECT_FALSE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 0, 2, 0}, 500, size, 2, 3));
    EXPECT_FALSE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 1, 1, 0}, 500, size, 2, 3));
    EXPECT_FALSE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 1, 4, 0}, 500, size, 2, 3));
    EXPECT_FALSE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 1, 3, 493}, 500, size, 2, 3));
    EXPECT_FALSE(extractor::record_candidate_ok(ExtendedRecord{0xFE, 1, 3, 0}, 995, size, 2, 3));
}

}  // namespace

namespace {

// Regression: reset_reader left quiet and entry_limit as the memory held
// them, so a run whose seek to the archive failed (no first walk) read both
// uninitialised in the second walk: its warnings could vanish. The reader is
// made here in memory full of 0xFF, as a dirty stack would leave it.
TEST(Reader, ResetLeavesNothingFromTheMemoryItLivesIn) {
    alignas(extractor::ArchiveReader) unsigned char memory[sizeof(extractor::ArchiveReader)];
    std::memset(memory, 0xFF, sizeof memory);
    auto& reader = *reinterpret_cast<extractor::ArchiveReader*>(memory);
    extractor::reset_reader(reader);
    EXPECT_EQ(reader.quiet, 0);         // was 0xFF: every warning of the second walk silenced
    EXPECT_EQ(reader.entry_limit, 0);   // was 0xFFFF
    EXPECT_EQ(reader.entry_counter, 0);
    EXPECT_EQ(reader.path_buffer[0], 0);
    EXPECT_EQ(reader.path_too_long, 0);
}

}  // namespace
