// The DOS services of platform/dos in DOSBox, through SVCPROBE.COM
// (services_probe.cc): the calls whose work is the platform's own rather
// than one DOS function's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace dosbox_testing;

class Services : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DOSBOX();
        ASSERT_TRUE(std::filesystem::exists(build_path("tests/dosbox/SVCPROBE.COM")));
        std::filesystem::copy_file(build_path("tests/dosbox/SVCPROBE.COM"), drive_c / "SVCPROBE.COM");
    }
    Outcome probe(const std::string& action, const std::string& keys = "") {
        return dosbox({"--drive", "C=" + drive_c.path(), "-c", "C:\\SVCPROBE " + action}, keys);
    }
    TempDir drive_c;
};

// Two spellings of one path are one file; another file of the same folder,
// or one of the same name elsewhere, is not. A handle whose name the
// services do not know is taken for the same file (the caller's safe side).
TEST_F(Services, SameFileComparesCanonicalNames) {
    std::filesystem::create_directories(drive_c / "SAME");
    write_file(drive_c / "SAME/A.TXT", "alpha");
    write_file(drive_c / "SAME/B.TXT", "alpha");
    write_file(drive_c / "A.TXT", "alpha");
    const Outcome r = probe("S");
    EXPECT_EQ(r.out,
              "C:\\SAME\\A.TXT 1 0\r\n"
              "c:\\same\\a.txt 1 0\r\n"
              "C:\\SAME\\..\\SAME\\A.TXT 1 0\r\n"
              "C:SAME\\A.TXT 1 0\r\n"
              "C:\\SAME\\B.TXT 0 0\r\n"
              "C:\\A.TXT 0 0\r\n"
              "older handle 1\r\n");
    EXPECT_EQ(r.code, 0);
}

struct BreakCase {
    const char* name;
    const char* action;
    bool file_left;
};

class UnfinishedFile : public Services, public testing::WithParamInterface<BreakCase> {};

// The keys run out at the wait: the program gets a break there, which ends
// it with exit code 255 as on the host, and deletes the file only while it
// is unfinished.
TEST_P(UnfinishedFile, BreakDeletesOnlyAnUnfinishedFile) {
    const BreakCase& c = GetParam();
    const Outcome r = probe(c.action);
    EXPECT_EQ(r.out.substr(0, 9), "waiting\r\n") << r.out;
    EXPECT_EQ(r.out.find("went on"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(std::filesystem::exists(drive_c / "BREAK.TMP"), c.file_left);
    if (c.file_left) {
        EXPECT_EQ(read_file(drive_c / "BREAK.TMP"), "half");
    }
}

INSTANTIATE_TEST_SUITE_P(Dos, UnfinishedFile,
                         testing::Values(BreakCase{"WhileUnfinished", "B", false},
                                         BreakCase{"AfterItIsFinished", "F", true}),
                         test_support::CaseName());

// A critical error while the file is unfinished (DOSBox raises none: the
// probe calls the vector itself, with a handler of its own in the place of
// the system's question). Abort answered there must not end the program
// with the file half written: from DOS 3 on it comes back as Fail, and the
// program's next DOS call closes and deletes the file and ends it with exit
// code 254, as Abort does on the host; nothing else is said. DOS 2 has no
// Fail: Abort comes back as Ignore for the data area of a disk (the file is
// deleted next all the same), and stays Abort for a system area, where DOS
// then ends the program itself (here nobody does, so the probe goes on).
// Every other answer, and every answer once the file is finished, goes back
// as given, and the program goes on.
struct CriticalCase {
    const char* name;
    const char* action;
    const char* dos_version;  // for `ver set`; "" leaves DOSBox's own (5.0)
    const char* out;
    int code;
    bool file_left;
};

class CriticalErrorWhileUnfinished : public Services, public testing::WithParamInterface<CriticalCase> {};

TEST_P(CriticalErrorWhileUnfinished, AbortDeletesTheFileAndEndsTheProgram) {
    const CriticalCase& c = GetParam();
    std::vector<std::string> args = {"--drive", "C=" + drive_c.path()};
    if (*c.dos_version) args.insert(args.end(), {"-c", std::string("ver set ") + c.dos_version});
    args.insert(args.end(), {"-c", std::string("C:\\SVCPROBE ") + c.action});
    const Outcome r = dosbox(args, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(std::filesystem::exists(drive_c / "ABORT.TMP"), c.file_left);
    if (c.file_left) {
        EXPECT_EQ(read_file(drive_c / "ABORT.TMP"), "half");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dos, CriticalErrorWhileUnfinished,
    testing::Values(
        CriticalCase{"AbortBecomesFail", "QAD", "", "answer 3\r\n", 254, false},
        CriticalCase{"AbortInASystemArea", "QAS", "", "answer 3\r\n", 254, false},
        CriticalCase{"RetryAsGiven", "QRD", "", "answer 1\r\nwent on\r\n", 0, true},
        CriticalCase{"IgnoreAsGiven", "QID", "", "answer 0\r\nwent on\r\n", 0, true},
        CriticalCase{"FailAsGiven", "QFD", "", "answer 3\r\nwent on\r\n", 0, true},
        CriticalCase{"AbortOnceFinished", "PAD", "", "answer 2\r\nwent on\r\n", 0, true},
        CriticalCase{"DosTwoAbortInTheDataArea", "QAD", "2 10", "answer 0\r\n", 254, false},
        CriticalCase{"DosTwoAbortInASystemArea", "QAS", "2 10", "answer 2\r\nwent on\r\n", 0, true},
        CriticalCase{"DosTwoRetryAsGiven", "QRD", "2 10", "answer 1\r\nwent on\r\n", 0, true}),
    test_support::CaseName());

}  // namespace
