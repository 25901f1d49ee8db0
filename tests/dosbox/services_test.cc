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

}  // namespace
