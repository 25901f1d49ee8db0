// Disk free space in DOS's terms, the free-space setting, and drives that
// are not ready: the critical error with a program's handler and with the
// system's own question.
#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

// The first factor is widened to 64 bits so that the whole product is computed there: 3125
// clusters of 1 sector of 128 bytes give 400000, which no 16-bit field could hold.
uint64_t bytes_of(const DiskFree& f) {
    return uint64_t{f.free_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
}

// With exact set, the fields should multiply back to free_bytes wherever 16 bits allow it. The
// expected values stand in the order sectors per cluster, free clusters, bytes per sector, total
// clusters.
struct TermsCase {
    const char* name;
    uint64_t free_bytes, total_bytes;
    bool exact;
    DiskFree expected;
};

class Terms : public ::testing::TestWithParam<TermsCase> {};

// The fields are compared one by one, since a different split could give the same product and
// still be the wrong answer.
TEST_P(Terms, SixteenBitFields) {
    const TermsCase& k = GetParam();
    const DiskFree f = disk_free_terms(k.free_bytes, k.total_bytes, k.exact);
    EXPECT_EQ(f.sectors_per_cluster, k.expected.sectors_per_cluster);
    EXPECT_EQ(f.free_clusters, k.expected.free_clusters);
    EXPECT_EQ(f.bytes_per_sector, k.expected.bytes_per_sector);
    EXPECT_EQ(f.total_clusters, k.expected.total_clusters);
}

// Clusters grow until the total fits in 16 bits: 60000 * 4096 bytes are 480000 sectors, so 8 per
// cluster. At 64 sectors the counts stop at 65535, just under 2 GB. An exact 400000 is no multiple
// of 512, so the sector shrinks to 128 bytes. 1000001 is odd and too large for 1-byte sectors, so
// it is rounded down to 1953 * 512. Where the total is given as 0, it is raised to the free count.
INSTANTIATE_TEST_SUITE_P(
    Disk, Terms,
    ::testing::Values(
        TermsCase{"small_disk", 1000 * 512, 2000 * 512, false, {1, 1000, 512, 2000}},
        TermsCase{"rounded_down", 1000 * 512 + 300, 2000 * 512, false, {1, 1000, 512, 2000}},
        TermsCase{"larger_clusters", 40000ull * 4096, 60000ull * 4096, false, {8, 40000, 512, 60000}},
        TermsCase{"beyond_two_gigabytes", 50ull << 30, 100ull << 30, false, {64, 65535, 512, 65535}},
        TermsCase{"exact_400000", 400000, 1ull << 30, true, {1, 3125, 128, 65535}},
        TermsCase{"exact_multiple_of_512", 1024000, 1ull << 30, true, {1, 2000, 512, 65535}},
        TermsCase{"exact_odd", 65535, 0, true, {1, 65535, 1, 65535}},
        TermsCase{"odd_rounded_down", 1000001, 0, true, {1, 1953, 512, 1953}},
        TermsCase{"odd_rounded_down_larger_clusters", 100000001, 0, true, {4, 48828, 512, 48828}},
        TermsCase{"zero", 0, 0, true, {1, 0, 512, 0}}),
    test_support::CaseName());

// The settings count drives from 0, so index 2 is C:, while disk_free_space counts from 1 and
// keeps 0 for the current drive.
TEST(FreeSpace, SettingIsReportedExactlyForTheDriveItNames) {
    Machine m;
    m.settings().free_space[2] = 400000;
    const DiskFree c = m.dos().disk_free_space(3);
    EXPECT_EQ(bytes_of(c), 400000u);
    const DiskFree current = m.dos().disk_free_space(0);
    EXPECT_EQ(bytes_of(current), 400000u) << "drive 0 is the current drive, C:";
}

// The numbers depend on the machine running the test, so just the relations that must hold on any
// disk are checked. 0xFFFF sectors per cluster is the mark of failure.
TEST(FreeSpace, HostFolderWithoutSetting) {
    Machine m;
    const DiskFree f = m.dos().disk_free_space(3);
    EXPECT_NE(f.sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(f.bytes_per_sector, 512);
    EXPECT_LE(f.free_clusters, f.total_clusters);
}

// 17 is Q:, which has no folder here, and 27 lies past Z:. Both must fail without raising a
// critical error.
TEST(FreeSpace, UnmappedDriveIsInvalid) {
    Machine m;
    EXPECT_EQ(m.dos().disk_free_space(17).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(m.dos().disk_free_space(27).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(m.console.output, "") << "no question for an invalid drive";
}

// The handler records its calls and answers from a script.
struct HandlerScript {
    // Static, because the handler is installed as a plain function pointer and has no object to
    // keep its state in. The values outlive a test, so SetUp clears them.
    static inline std::vector<CriticalAction> answers;
    static inline std::vector<std::pair<uint8_t, uint16_t>> calls;
    // The first call gets the first answer, and so on. Once the script runs out the answer is
    // Fail, so a caller that keeps retrying still comes to an end.
    static CriticalAction handler(uint8_t drive, uint16_t error) {
        calls.push_back({drive, error});
        if (calls.size() > answers.size()) return critical_fail;
        return answers[calls.size() - 1];
    }
};

class NotReady : public ::testing::Test {
protected:
    void SetUp() override {
        HandlerScript::answers.clear();
        HandlerScript::calls.clear();
        b.write("FILE.TXT", "x");
        m.extra_drives.push_back({1, b.path()});
        // Index 1 is B:. Its folder exists and holds a file, so a failure comes from this flag and
        // not from a missing path.
        m.settings().not_ready[1] = true;
    }
    // Opens B:\FILE.TXT, on the drive that is not ready: the answer must
    // end the program as Abort does.
    void open_ends_with_abort() {
        try {
            (void)m.dos().open_file("B:\\FILE.TXT", 0);
            // Reached only if open_file returns. Abort has to leave it as a ProgramEnded
            // exception.
            ADD_FAILURE() << "the program went on";
        } catch (const ProgramEnded& e) {
            EXPECT_EQ(e.code, exit_code_critical_abort);
        }
    }
    TempDir b;
    Machine m;
};

TEST_F(NotReady, HandlerIsAskedAndIgnoreOrFailGiveTheFailure) {
    for (const CriticalAction answer : {critical_ignore, critical_fail}) {
        HandlerScript::answers = {answer};
        HandlerScript::calls.clear();
        m.dos().set_critical_error_handler(HandlerScript::handler);
        // Here 2 means B:, but the handler is given 1, because its drive numbers start at 0.
        const DiskFree f = m.dos().disk_free_space(2);
        EXPECT_EQ(f.sectors_per_cluster, 0xFFFF);
        ASSERT_EQ(HandlerScript::calls.size(), 1u);
        EXPECT_EQ(HandlerScript::calls[0].first, 1) << "drive B: is 1";
        EXPECT_EQ(HandlerScript::calls[0].second, 21);
    }
    EXPECT_EQ(m.console.output, "") << "no system question while a handler is set";
    EXPECT_EQ(m.dos().critical_error_handler(), &HandlerScript::handler);
}

// Two retries and a Fail make three calls: the drive is tried again after each Retry, and the
// handler is asked anew.
TEST_F(NotReady, RetryAsksAgain) {
    HandlerScript::answers = {critical_retry, critical_retry, critical_fail};
    m.dos().set_critical_error_handler(HandlerScript::handler);
    EXPECT_EQ(m.dos().disk_free_space(2).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(HandlerScript::calls.size(), 3u);
}

TEST_F(NotReady, FileCallsFailWithError21) {
    // More answers than the six calls below need, so the count at the end shows that each call
    // asked exactly once.
    HandlerScript::answers = std::vector<CriticalAction>(10, critical_fail);
    m.dos().set_critical_error_handler(HandlerScript::handler);
    EXPECT_EQ(m.dos().open_file("B:\\FILE.TXT", 0).error, 21);
    EXPECT_EQ(m.dos().create_file("B:\\NEW.TXT", 0).error, 21);
    EXPECT_EQ(m.dos().delete_file("B:\\FILE.TXT"), 21);
    EXPECT_EQ(m.dos().make_directory("B:\\D"), 21);
    EXPECT_EQ(m.dos().change_directory("B:\\"), 21);
    EXPECT_EQ(m.dos().find_first("B:\\*.*", 0), 21);
    EXPECT_EQ(HandlerScript::calls.size(), 6u);
    EXPECT_TRUE(b.exists("FILE.TXT"));
    EXPECT_FALSE(b.exists("NEW.TXT"));
}

TEST_F(NotReady, AbortEndsTheProgram) {
    HandlerScript::answers = {critical_abort};
    m.dos().set_critical_error_handler(HandlerScript::handler);
    try {
        (void)m.dos().disk_free_space(2);
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, exit_code_critical_abort);
    }
}

// The x is echoed but is no choice, so the choices are printed again without the error line. The
// lower-case i is then taken as Ignore.
TEST_F(NotReady, WithoutAHandlerTheSystemAsks) {
    m.console.keys = "xi";
    EXPECT_EQ(m.dos().disk_free_space(2).sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(m.console.output,
              "\r\nNot ready reading drive B\r\nAbort, Retry, Ignore, Fail?x\r\n"
              "Abort, Retry, Ignore, Fail?i\r\n");
}

// Retry repeats the operation, so the whole message appears twice, unlike after an invalid key.
// Creating a file counts as writing in its text.
TEST_F(NotReady, SystemQuestionRetryThenFailForAWrite) {
    m.console.keys = "RF";
    EXPECT_EQ(m.dos().create_file("B:\\NEW.TXT", 0).error, 21);
    EXPECT_EQ(m.console.output,
              "\r\nNot ready writing drive B\r\nAbort, Retry, Ignore, Fail?R\r\n"
              "\r\nNot ready writing drive B\r\nAbort, Retry, Ignore, Fail?F\r\n");
}

TEST_F(NotReady, SystemQuestionAbortEndsTheProgram) {
    m.console.keys = "a";
    open_ends_with_abort();
}

// What the DOS build's guard of the question does after Abort (DOSBox
// cannot raise the error: tests/dosbox/services_test.cc): the file being
// written goes with the program, whichever drive the error was on.
TEST_F(NotReady, AbortWhileAFileIsUnfinishedDeletesIt) {
    const Result created = m.dos().create_file("C:\\OUT.TMP", 0);
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(m.write(created.value, "half"), 0);
    // Links the open handle with its name. The abort below comes from B:, yet the file to be
    // removed is on C:.
    m.dos().set_unfinished_file(created.value, "C:\\OUT.TMP");
    m.console.keys = "a";
    open_ends_with_abort();
    EXPECT_FALSE(m.c.exists("OUT.TMP"));
}

TEST(Settings, DriveNumbersAndLettersAreRead) {
    // An empty optional means that no value was set for the letter, which differs from the 0 that
    // d=0 stores.
    std::array<std::optional<uint64_t>, 26> numbers{};
    EXPECT_TRUE(HostSettings::parse_drive_numbers("C=400000;d=0", numbers));
    EXPECT_EQ(numbers[2], 400000u);
    EXPECT_EQ(numbers[3], 0u);
    // Parsing must not store the 12 it has read before it meets the x.
    EXPECT_FALSE(HostSettings::parse_drive_numbers("C=12x", numbers));
    EXPECT_FALSE(HostSettings::parse_drive_numbers("C400", numbers));
    EXPECT_EQ(numbers[2], 400000u) << "a bad text changes nothing";
    std::array<bool, 26> letters{};
    EXPECT_TRUE(HostSettings::parse_drive_letters("Ab", letters));
    EXPECT_TRUE(letters[0]);
    EXPECT_TRUE(letters[1]);
    EXPECT_FALSE(letters[2]);
    EXPECT_FALSE(HostSettings::parse_drive_letters("B1", letters));
}

}  // namespace
}  // namespace host_test
