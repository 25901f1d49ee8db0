// Entries whose output would leave the target directory, name a device, not
// fit its buffer, or replace the running program are not extracted.
#include <gtest/gtest.h>

#include "extractor/safe_names.h"
#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

struct NameCase {
    const char* name;
    bool safe;
};

TEST(SafeNames, EntryNames) {
    const NameCase cases[] = {
        {"README.TXT", true}, {"A", true},         {"COM0", true},      {"LPT10.TXT", true},
        {"CONS.TXT", true},   {"NULL", true},      {".PROFILE", true},  {"A.B.C", true},
        {"", false},          {".", false},        {"..", false},       {". .", false},
        {"..\\EVIL", false},  {"A\\B", false},     {"A/B", false},      {"C:X", false},
        {"A..B", false},      {"CON", false},      {"con.txt", false},  {"LPT1.DOC", false},
        {"COM9", false},      {"NUL.", false},     {"AUX  .X", false},  {"PRN", false},
        {"A*B", false},       {"A?B", false},      {"X\x01Y", false},   {"X\rY", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(extractor::entry_name_is_safe(c.name), c.safe) << "'" << c.name << "'";
}

TEST(SafeNames, StoredPathsJoinedWithTheName) {
    const NameCase cases[] = {
        {"", true},          {"SUB\\", true},    {".\\SUB\\", true},   {"A.B\\C\\", true},
        {"SUB", true},  // joined without separator: SUBA.TXT
        {"\\ABS\\", false},  {"/ABS/", false},   {"D:X\\", false},     {"X:", false},
        {"A\\..\\", false},  {"..\\", false},    {"...\\", false},     {"SUB/../", false},
        {"CON\\", false},    {"a\\lpt3\\", false}, {"S\x1BUB\\", false}, {"S*\\", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(extractor::joined_path_is_safe(c.name, "A.TXT"), c.safe) << "'" << c.name << "'";
    EXPECT_FALSE(extractor::joined_path_is_safe("SUB\\.", ".")) << "joins to SUB\\..";
}

struct RefusalCase {
    const char* label;
    std::string name;
    std::string path;  // stored path record of the entry
    std::string tail;
    std::string shown;  // what the message names
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NothingWrittenStatusOneOthersExtracted) {
    const RefusalCase& c = GetParam();
    FakeServices dos;
    dos.add_drive('D');
    ArchiveBuilder a;
    a.stored(c.name, "payload").stored("OK.TXT", "fine").end_marker().path(1, c.path).closing();
    EXPECT_EQ(run_sfx(dos, a.bytes(), c.tail), 1);
    const std::string target = c.tail.empty() || c.tail == " /P" ? "" : "D:\\OUT\\";
    EXPECT_EQ(dos.transcript, "Unsafe name, not extracted: " + c.shown + "\r\n" + expanded(target + "OK.TXT"));
    std::vector<std::string> files;
    for (const std::string& f : dos.listing())
        if (f != own_path && f.back() != '\\') files.push_back(f);
    EXPECT_EQ(files, std::vector<std::string>{(target.empty() ? "C:\\" : target) + "OK.TXT"});
}

INSTANTIATE_TEST_SUITE_P(
    Extractor, Refusal,
    ::testing::Values(RefusalCase{"ParentInName", "..\\EVIL.TXT", "", "", "..\\EVIL.TXT"},
                      RefusalCase{"SlashInName", "A/B", "", " D:\\OUT", "A/B"},
                      RefusalCase{"DriveInName", "C:EVIL", "", "", "C:EVIL"},
                      RefusalCase{"Device", "CON", "", "", "CON"},
                      RefusalCase{"DeviceWithExtension", "lpt1.txt", "", " D:\\OUT", "lpt1.txt"},
                      RefusalCase{"ControlBytesShownAsQuestionMarks", "A\r\nB", "", "", "A??B"},
                      RefusalCase{"AbsolutePath", "A.TXT", "\\ETC\\", " /P", "\\ETC\\A.TXT"},
                      RefusalCase{"DriveInPath", "A.TXT", "C:\\", " /P D:\\OUT", "C:\\A.TXT"},
                      RefusalCase{"ParentInPath", "A.TXT", "SUB\\..\\..\\", " /P D:\\OUT",
                                  "SUB\\..\\..\\A.TXT"},
                      RefusalCase{"DeviceInPath", "A.TXT", "AUX\\", " /P", "AUX\\A.TXT"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Refusal, UnsafePathIsHarmlessWithoutSwitchP) {
    FakeServices dos;
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").end_marker().path(1, "..\\..\\").closing();
    EXPECT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, expanded("A.TXT"));
}

TEST(Refusal, EntryThatWouldOverwriteTheRunningProgram) {
    for (const char* tail : {"", " /W"}) {
        FakeServices dos;
        ArchiveBuilder a;
        a.stored("SCRIBX.EXE", "replacement").stored("B.TXT", "bravo!").end_marker();
        EXPECT_EQ(run_sfx(dos, a.bytes(), tail), 1) << tail;
        EXPECT_EQ(dos.transcript,
                  "Would overwrite itself, not extracted: SCRIBX.EXE\r\n" + expanded("B.TXT"))
            << tail;
        EXPECT_EQ(dos.contents(own_path).size(), program_size + a.size());
    }
}

// Regression (found by fuzz/extractor_fuzz): when the size or the date of
// its own file could not be read, the program went on without knowing
// itself, and an entry of its own name under /W was created over the running
// program. Now such a run ends with the error before anything is written.
TEST(Refusal, OwnFileThatCannotBeKnownAgainEndsTheRun) {
    struct OwnFileUnknown : FakeServices {
        bool fail_time;
        int seeks = 0;
        explicit OwnFileUnknown(bool time) : fail_time(time) {}
        platform::Result32 seek_file(uint16_t h, int32_t offset, platform::SeekOrigin origin) override {
            if (!fail_time && ++seeks == 1) return platform::Result32{0, platform::dos_seek_error};
            return FakeServices::seek_file(h, offset, origin);
        }
        platform::FileTime get_file_time(uint16_t h) override {
            if (fail_time) return platform::FileTime{0, 0, platform::dos_read_fault};
            return FakeServices::get_file_time(h);
        }
    };
    for (const bool time : {false, true}) {
        OwnFileUnknown dos(time);
        ArchiveBuilder a;
        a.stored("SCRIBX.EXE", "replacement").stored("B.TXT", "bravo!").end_marker();
        EXPECT_EQ(run_sfx(dos, a.bytes(), " /W"), 7) << time;  // was 1, and SCRIBX.EXE replaced
        EXPECT_EQ(dos.transcript, "Disk Error\r\n") << time;
        EXPECT_EQ(dos.contents(own_path).size(), program_size + a.size()) << time;
        EXPECT_EQ(dos.find("C:\\B.TXT"), nullptr) << time;
    }
}

// Regression: a file of the program's name, size, date and time was taken
// for the running program itself and refused, though it was only a copy of
// it (cp -p, a second disk); the platform now says whether it is the same
// file.
TEST(Refusal, CopyOfTheProgramIsReplacedLikeAnyFile) {
    FakeServices dos;
    ArchiveBuilder a;
    a.stored("SCRIBX.EXE", "replacement").end_marker();
    dos.put_directory("C:\\OUT");
    dos.put_file("C:\\OUT\\SCRIBX.EXE", test_support::program_filler(program_size) + a.bytes(), 0,
                 test_support::dos_date(2001, 2, 3), test_support::dos_time(4, 5, 6));
    EXPECT_EQ(run_sfx(dos, a.bytes(), " /W OUT"), 0);  // was 1, "Would overwrite itself"
    EXPECT_EQ(dos.transcript, expanded("OUT\\SCRIBX.EXE"));
    EXPECT_EQ(dos.contents("C:\\OUT\\SCRIBX.EXE"), "replacement");
    EXPECT_EQ(dos.contents(own_path).size(), program_size + a.size());
}

TEST(Refusal, SameNameElsewhereIsExtracted) {
    FakeServices dos;
    ArchiveBuilder a;
    a.stored("SCRIBX.EXE", "inner").end_marker();
    EXPECT_EQ(run_sfx(dos, a.bytes(), " SUB"), 0);
    EXPECT_EQ(dos.contents("C:\\SUB\\SCRIBX.EXE"), "inner");
}

// A break that ends the program while an entry is being written (the
// system deletes the file the program marked unfinished) leaves no part of
// that entry, and every entry finished before it as it was.
struct BreakCase {
    const char* name;
    size_t at;  // the console byte (1-based) at which the break is noticed
    std::vector<std::string> left;  // files besides the program
};

class BreakDuringExtraction : public ::testing::TestWithParam<BreakCase> {};

constexpr size_t first_data_cell = sizeof "Expanding A.TXT" - 1 + 21 + 1;  // behind the empty bar

TEST_P(BreakDuringExtraction, LeavesNoPartOfTheEntry) {
    const BreakCase& c = GetParam();
    // 100,000 bytes: two reads of the input block, a cell drawn after each.
    const std::string big(100000, 'a');
    ArchiveBuilder a;
    a.stored("A.TXT", big).stored("B.TXT", big).end_marker();
    FakeServices whole;
    ASSERT_EQ(run_sfx(whole, a.bytes()), 0);
    FakeServices dos;
    dos.break_at_output(static_cast<int>(c.at));
    EXPECT_EQ(run_sfx(dos, a.bytes()), 255);
    EXPECT_EQ(test_support::visible(dos.transcript),
              test_support::visible(whole.transcript.substr(0, c.at - 1) + "^C\r\n"));
    std::vector<std::string> files;
    for (const std::string& f : dos.listing())
        if (f != own_path) files.push_back(f);
    EXPECT_EQ(files, c.left);
    for (const std::string& f : files) EXPECT_EQ(dos.contents(f), big) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Extractor, BreakDuringExtraction,
    ::testing::Values(
        BreakCase{"BeforeAnyDataIsWritten", first_data_cell - 1, {}},
        BreakCase{"AfterTheFirstBlockIsWritten", first_data_cell, {}},
        BreakCase{"WhenTheSecondEntryBegins", expanded("A.TXT").size() + 1, {"C:\\A.TXT"}},
        BreakCase{"InTheSecondEntrysData", expanded("A.TXT").size() + first_data_cell, {"C:\\A.TXT"}}),
    test_support::CaseName());

TEST(TooLong, PathRecordOverSeventyNineBytes) {
    // Under /P the entry is refused; the record's remaining bytes are passed
    // over, so the comment behind it still belongs to entry 1.
    const std::string long_path = std::string(90, 'P') + "\\";
    for (const char* tail : {" /P", ""}) {
        FakeServices dos;
        ArchiveBuilder a;
        a.stored("A.TXT", "alpha").end_marker().path(1, long_path).comment(1, "after").closing();
        const bool p = std::string(tail) == " /P";
        EXPECT_EQ(run_sfx(dos, a.bytes(), tail), p ? 1 : 0);
        EXPECT_EQ(dos.transcript, "after\r\n" + (p ? "Path too long, not extracted: " +
                                                         long_path.substr(0, 79) + "A.TXT\r\n"
                                                   : expanded("A.TXT")));
    }
}

TEST(TooLong, OutputPathOverOneHundredFiftyNine) {
    const std::string target = std::string(70, 'T') + "\\";
    const std::string path160 = std::string(78, 'S') + "\\";  // 71 + 79 + 10 = 160
    const std::string path159 = std::string(77, 'S') + "\\";  // 71 + 78 + 10 = 159
    FakeServices dos;
    ArchiveBuilder a;
    a.stored("ABCDEF.TXT", "x").stored("GHIJKL.TXT", "y").end_marker();
    a.path(1, path160).path(2, path159).closing();
    EXPECT_EQ(run_sfx(dos, a.bytes(), " /P " + target), 1);
    // 159 characters fit the buffer; the directory behind them is longer than
    // the 80-byte scratch buffer, so it is not made and the create fails.
    EXPECT_EQ(dos.transcript, "Path too long, not extracted: " + path160 + "ABCDEF.TXT\r\n" +
                                  "Could not open " + target + path159 + "GHIJKL.TXT\r\n");
}

TEST(TooLong, TargetDirectoryWord) {
    FakeServices dos;
    const std::string word(100, 'W');
    EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A", "a").end_marker().bytes(), " /W " + word), 7);
    EXPECT_EQ(dos.transcript, "Target directory too long: " + word + "\r\n");
    EXPECT_EQ(dos.count_calls("allocate_memory"), 0);
}

}  // namespace
