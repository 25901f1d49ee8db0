// What each command does with inputs it cannot take: a FIFO (which once
// made several commands wait for ever), a folder (which once aborted
// `settings --set` with an uncaught exception), a file far larger than an
// entry can be (which `pack` once read whole before refusing), bytes that
// are no archive for `sfx`, and standard output on a full device. Each is
// one line on standard error and exit status 1, at once, with nothing
// written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using tool_test::tallyset;

std::string sound_archive() {
    return test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes();
}

// Bytes in which the extractor's header reader finds nothing: no 0x1A.
std::string garbage(size_t size) {
    std::string g;
    for (size_t i = 0; i < size; ++i) g.push_back(static_cast<char>(0x20 + (i * 7) % 90));
    return g;
}

// The folder every case runs in.
void lay_inputs(const TempDir& dir) {
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "DIR").c_str(), 0755), 0);
    // 3 GB without a block on disk: refused from its size, never read.
    const int big = ::open((dir / "BIG.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(::ftruncate(big, 3000000000), 0);
    ::close(big);
    e2e::write_file(dir / "GOOD.ARC", sound_archive());
    e2e::write_file(dir / "GARBAGE.ARC", garbage(5000));
    e2e::write_file(dir / "EMPTY.ARC", "");
    e2e::write_file(dir / "GEND.ARC", garbage(40) + std::string("\x1A\x00", 2));
    e2e::write_file(dir / "DAMAGED.ARC", garbage(40) + sound_archive());
    e2e::write_file(dir / "a.txt", "alpha\r\n");
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* err;  // standard error, whole
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, RefusedInOneLineWithNothingWritten) {
    NEED_TOOL();
    const BadInput& c = GetParam();
    TempDir dir;
    lay_inputs(dir);
    if (c.args[0] == "sfx" && c.args[1] == "S.EXE") {
        ASSERT_EQ(tallyset({"sfx", "GOOD.ARC", "-o", "S.EXE"}, dir.path()).code, 0);
    }
    const e2e::Outcome o = tallyset(c.args, dir.path());
    EXPECT_NE(o.code, tool_test::timed_out) << "the command waited for ever";
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    for (const char* made : {"OUT.ARC", "OUT.EXE", "OUT.BIN"})
        EXPECT_NE(::access((dir / made).c_str(), F_OK), 0) << made << " was written";
}

INSTANTIATE_TEST_SUITE_P(
    Tool, BadInputs,
    ::testing::ValuesIn(std::vector<BadInput>{
        {"ListFifo", {"list", "PIPE"}, 1, "tallyset list: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"TestFifo", {"test", "PIPE"}, 1, "tallyset test: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"ListFolder", {"list", "DIR"}, 1, "tallyset list: cannot read DIR: it is a folder, not a regular file\n"},
        {"ListMissing", {"list", "NONE.ARC"}, 1, "tallyset list: cannot read NONE.ARC: No such file or directory\n"},
        // A name echoed back cannot drive the terminal.
        {"ListMissingNameShownEscaped", {"list", "\x1B[2J.ARC"}, 1,
         "tallyset list: cannot read \\x1B[2J.ARC: No such file or directory\n"},
        {"PackFifo", {"pack", "-o", "OUT.ARC", "PIPE"}, 1, "tallyset pack: PIPE: not a regular file or folder\n"},
        {"PackCommentFifo", {"pack", "-o", "OUT.ARC", "--comment", "PIPE", "a.txt"}, 1,
         "tallyset pack: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"PackFileLargerThanAnEntry", {"pack", "-o", "OUT.ARC", "BIG.BIN"}, 1,
         "tallyset pack: BIG.BIN is 3000000000 bytes; an archive entry holds at most 30081023\n"},
        {"EncodeFifo", {"encode", "-m", "10", "-o", "OUT.BIN", "PIPE"}, 1,
         "tallyset encode: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"EncodeFileLargerThanAnEntry", {"encode", "-m", "11", "-o", "OUT.BIN", "BIG.BIN"}, 1,
         "tallyset encode: BIG.BIN is 3000000000 bytes; an archive entry holds at most 30,081,023\n"},
        {"DecodeFifo", {"decode", "-m", "11", "-o", "OUT.BIN", "PIPE"}, 1,
         "tallyset decode: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"DecodeFolder", {"decode", "-m", "10", "-o", "OUT.BIN", "DIR"}, 1,
         "tallyset decode: cannot read DIR: it is a folder, not a regular file\n"},
        {"SfxArchiveFifo", {"sfx", "PIPE", "-o", "OUT.EXE"}, 1,
         "tallyset sfx: cannot read PIPE: it is a FIFO, not a regular file\n"},
        {"SfxProgramFifo", {"sfx", "GOOD.ARC", "-o", "OUT.EXE", "--program", "PIPE"}, 1,
         "tallyset sfx: cannot read PIPE: it is a FIFO, not a regular file\n"},
        // sfx once took any bytes as its archive and exited 0.
        {"SfxGarbage", {"sfx", "GARBAGE.ARC", "-o", "OUT.EXE"}, 1,
         "tallyset sfx: GARBAGE.ARC is not an archive: the extractor finds no entry and no end marker in it "
         "(--force takes it all the same)\n"},
        {"SfxEmptyFile", {"sfx", "EMPTY.ARC", "-o", "OUT.EXE"}, 1,
         "tallyset sfx: EMPTY.ARC is not an archive: the extractor finds no entry and no end marker in it "
         "(--force takes it all the same)\n"},
        {"SfxGarbageThenAnEndMarker", {"sfx", "GEND.ARC", "-o", "OUT.EXE"}, 1,
         "tallyset sfx: GEND.ARC is not an archive: the extractor finds no entry in it "
         "(--force takes it all the same)\n"},
        {"SfxSelfExtractingFileForItsArchive", {"sfx", "S.EXE", "-o", "OUT.EXE"}, 1,
         "tallyset sfx: S.EXE is a self-extracting file or a program; give the archive it was made from "
         "(or --force)\n"},
        {"DosFolderNameShownEscaped", {"dos", "--drive", "C=NO\x1B[2JDIR"}, 2,
         "tallyset dos: C: folder NO\\x1B[2JDIR does not exist\n"},
        {"SettingsFifo", {"settings", "PIPE"}, 1,
         "tallyset settings: cannot read PIPE: it is a FIFO, not a regular file\n"},
        // Once aborted with an uncaught std::__ios_failure.
        {"SettingsSetOnAFolder", {"settings", "DIR", "--set", "space_needed=1"}, 1,
         "tallyset settings: cannot read DIR: it is a folder, not a regular file\n"},
    }),
    test_support::CaseName());

struct Accepted {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // standard error, whole
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class SfxArchives : public ::testing::TestWithParam<Accepted> {};

// Archives damaged on purpose stay possible: made, with what the extractor
// will meet told on standard error.
TEST_P(SfxArchives, MadeWithWhatTheExtractorMeets) {
    NEED_TOOL();
    const Accepted& c = GetParam();
    TempDir dir;
    lay_inputs(dir);
    const e2e::Outcome o = tallyset(c.args, dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(::access((dir / "OUT.EXE").c_str(), X_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, SfxArchives,
    ::testing::ValuesIn(std::vector<Accepted>{
        {"Sound", {"sfx", "GOOD.ARC", "-o", "OUT.EXE"}, ""},
        {"OnlyAnEndMarker", {"sfx", "GEND.ARC", "-o", "OUT.EXE", "--force"}, ""},
        {"GarbageBeforeTheFirstHeader", {"sfx", "DAMAGED.ARC", "-o", "OUT.EXE"},
         "tallyset sfx: warning: DAMAGED.ARC: bad entry header at offset 0; the extractor skips 40 bytes; "
         "made all the same\n"},
        {"GarbageWithForce", {"sfx", "--force", "GARBAGE.ARC", "-o", "OUT.EXE"}, ""},
        {"EmptyFileWithForce", {"sfx", "--force", "EMPTY.ARC", "-o", "OUT.EXE"}, ""},
    }),
    test_support::CaseName());

struct FullOutput {
    const char* name;
    std::vector<std::string> args;
    const char* err;
};

void PrintTo(const FullOutput& c, std::ostream* os) { *os << c.name; }

class FullStandardOutput : public ::testing::TestWithParam<FullOutput> {};

// Output that never arrived is a failure: list and test once exited 0
// with standard output on a full device.
TEST_P(FullStandardOutput, IsAFailure) {
    NEED_TOOL();
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const FullOutput& c = GetParam();
    TempDir dir;
    lay_inputs(dir);
    ASSERT_EQ(tallyset({"encode", "-m", "11", "-o", "a.m11", "a.txt"}, dir.path()).code, 0);
    tool_test::Run how;
    how.stdout_to = "/dev/full";
    const e2e::Outcome o = tallyset(c.args, dir.path(), how);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, FullStandardOutput,
    ::testing::ValuesIn(std::vector<FullOutput>{
        {"List", {"list", "GOOD.ARC"}, "tallyset list: cannot write to standard output: No space left on device\n"},
        {"Test", {"test", "GOOD.ARC"}, "tallyset test: cannot write to standard output: No space left on device\n"},
        {"Settings", {"settings", "--help"},
         "tallyset settings: cannot write to standard output: No space left on device\n"},
        {"Decode", {"decode", "-m", "11", "a.m11"},
         "tallyset decode: cannot write to standard output: No space left on device\n"},
    }),
    test_support::CaseName());

// The tool is built as this test is; AddressSanitizer reserves terabytes
// of address space, which no memory limit admits.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_a_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_a_sanitizer = true;
#else
constexpr bool built_with_a_sanitizer = false;
#endif
#else
constexpr bool built_with_a_sanitizer = false;
#endif

class UnderAMemoryLimit : public ::testing::TestWithParam<BadInput> {};

// A file far larger than memory allows is looked at through its headers
// and its size: list and test once read it whole and ended in an uncaught
// std::bad_alloc.
TEST_P(UnderAMemoryLimit, LargeFilesAreNotReadWhole) {
    NEED_TOOL();
    if (built_with_a_sanitizer) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a memory limit";
    const BadInput& c = GetParam();
    TempDir dir;
    lay_inputs(dir);
    tool_test::Run how;
    how.memory_limit_kb = 400000;
    const e2e::Outcome o = tallyset(c.args, dir.path(), how);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, UnderAMemoryLimit,
    ::testing::ValuesIn(std::vector<BadInput>{
        {"List", {"list", "BIG.BIN"}, 1, ""},
        {"Test", {"test", "BIG.BIN"}, 1, ""},
        {"Pack", {"pack", "-o", "OUT.ARC", "BIG.BIN"}, 1,
         "tallyset pack: BIG.BIN is 3000000000 bytes; an archive entry holds at most 30081023\n"},
        {"Decode", {"decode", "-m", "10", "-o", "OUT.BIN", "BIG.BIN"}, 1,
         "tallyset decode: BIG.BIN is 3000000000 bytes; an entry's data is below 2,147,483,648 bytes\n"},
    }),
    test_support::CaseName());

}  // namespace
