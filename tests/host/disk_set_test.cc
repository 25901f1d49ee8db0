// A drive with a set of disks: a letter mapped to several folders, one of
// them in the drive at a time, the next put in as CTRL-F4 does. What the
// host layer knows of the drive follows the disk: lookups, the current
// directory, and handles opened on a disk that is no longer in.
#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

// Folders named by number in a setting text: "#1" is folder 1.
struct SettingCase {
    const char* name;
    const char* before;   // parsed first (TALLYSET_DRIVES), may be empty
    const char* setting;  // then this one
    std::vector<int> a_disks;  // the folders A: has afterwards, in order
    std::vector<int> c_disks;
    bool error;
};

class DiskSetting : public ::testing::TestWithParam<SettingCase> {
protected:
    TempDir folder[4];
    std::string text(const char* pattern) const {
        std::string out;
        for (const char* p = pattern; *p; ++p) {
            if (*p == '#') out += folder[*++p - '0'].path();
            else if (*p == '!') out += folder[0] / "missing";
            else out += *p;
        }
        return out;
    }
    std::vector<std::string> folders(const std::vector<int>& numbers) const {
        std::vector<std::string> out;
        for (int n : numbers) out.push_back(folder[n].path());
        return out;
    }
};

TEST_P(DiskSetting, LettersNamedTwiceGetTheirFoldersAsDisks) {
    const SettingCase& k = GetParam();
    DriveMap drives;
    ASSERT_EQ(drives.parse_setting(text(k.before)), "");
    EXPECT_EQ(drives.parse_setting(text(k.setting)).empty(), !k.error);
    EXPECT_EQ(drives.disks(0), folders(k.a_disks));
    EXPECT_EQ(drives.disks(2), folders(k.c_disks));
    // The map comes back from its own setting, as a child program reads it.
    DriveMap again;
    EXPECT_EQ(again.parse_setting(drives.setting()), "");
    EXPECT_EQ(again.setting(), drives.setting());
    EXPECT_EQ(again.disks(0), drives.disks(0));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DiskSetting,
    ::testing::Values(SettingCase{"three_disks", "", "A=#1;A=#2;a=#3", {1, 2, 3}, {}, false},
                      SettingCase{"set_among_others", "", "a=#1;C=#3;A=#2", {1, 2}, {3}, false},
                      SettingCase{"set_replaces_an_earlier_map", "A=#3;C=#3", "A=#1;A=#2", {1, 2}, {3}, false},
                      SettingCase{"earlier_set_replaced_by_one_folder", "A=#1;A=#2", "A=#3", {3}, {}, false},
                      SettingCase{"missing_disk_named_and_left_out", "", "A=#1;A=!;A=#2", {1, 2}, {}, true}),
    test_support::CaseName());

// Drive A: with three disks: each holds DISK.TXT with its number, DISK1 a
// folder SUB. C: is a fixed disk.
class DiskChange : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) disk[i].write("DISK.TXT", "disk " + std::to_string(i + 1));
        disk[0].write("SUB/ONE.TXT", "in sub");
        DriveMap& drives = m.dos().drives();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(i == 0 ? drives.map(0, disk[i].path()) : drives.add_disk(0, disk[i].path()));
        drives.put_in_first_disks(m.console.state);
        HandlerScript::calls = 0;
    }
    // A handle on disk 1 (a new file, or DISK.TXT), then disk 2 put in.
    uint16_t handle_left_behind(bool create) {
        const Result r = create ? m.dos().create_file("A:\\OUT.TXT", 0) : m.dos().open_file("A:\\DISK.TXT", 0);
        EXPECT_EQ(r.error, 0);
        if (create) {
            EXPECT_EQ(m.write(r.value, "before "), 0);
        }
        EXPECT_TRUE(put_in_next_disks(m.console.state));
        return r.value;
    }
    std::string read_all(const char* path) {
        const Result r = m.dos().open_file(path, 0);
        if (r.error != 0) return "error " + std::to_string(r.error);
        const std::string text = m.read(r.value, 100);
        EXPECT_EQ(m.dos().close_file(r.value), 0);
        return text;
    }

    // A handler that, as a user would at the question, puts the next disk
    // in and answers Retry, until it has changed the disk `changes` times.
    struct HandlerScript {
        static inline DosState* state = nullptr;
        static inline int changes = 0;
        static inline int calls = 0;
        static inline uint16_t error = 0;
        static CriticalAction handler(uint8_t drive, uint16_t e) {
            error = e;
            EXPECT_EQ(drive, 0);
            if (++calls > changes) return critical_fail;
            EXPECT_TRUE(put_in_next_disks(*state));
            return critical_retry;
        }
    };

    TempDir disk[3];
    Machine m;
};

TEST_F(DiskChange, NextDiskIsSeenAndTheLastIsFollowedByTheFirst) {
    DosState& state = m.console.state;
    for (const char* expected : {"disk 1", "disk 2", "disk 3", "disk 1"}) {
        EXPECT_EQ(read_all("A:\\DISK.TXT"), expected);
        EXPECT_EQ(m.dos().resolve_path("A:\\SUB").exists, std::string(expected) == "disk 1") << expected;
        EXPECT_TRUE(put_in_next_disks(state));
    }
    EXPECT_EQ(state.disk_in_drive[0], 1);
    EXPECT_EQ(state.disk_in_drive[2], 0) << "a fixed disk stays";
}

TEST_F(DiskChange, CurrentDirectoryGoesBackToTheRoot) {
    DosState& state = m.console.state;
    ASSERT_EQ(m.dos().change_directory("A:\\SUB"), 0);
    m.c.write("KEEP/X.TXT", "x");
    ASSERT_EQ(m.dos().change_directory("C:\\KEEP"), 0);
    ASSERT_TRUE(put_in_next_disks(state));
    EXPECT_STREQ(state.current_directory[0], "\\");
    EXPECT_STREQ(state.current_directory[2], "\\KEEP");
    state.current_drive = 0;
    EXPECT_EQ(read_all("DISK.TXT"), "disk 2") << "relative to the new disk's root";
}

TEST(DiskChangeWithoutASet, ChangesNothing) {
    Machine fixed;
    fixed.dos().drives().put_in_first_disks(fixed.console.state);
    EXPECT_FALSE(put_in_next_disks(fixed.console.state));
    EXPECT_EQ(fixed.console.state.disk_changes[2], 0);
}

TEST_F(DiskChange, FilesMadeOnADiskStayOnIt) {
    const Result made = m.dos().create_file("A:\\NEW.TXT", 0);
    ASSERT_EQ(made.error, 0);
    ASSERT_EQ(m.write(made.value, "made on one"), 0);
    ASSERT_EQ(m.dos().close_file(made.value), 0);
    ASSERT_TRUE(put_in_next_disks(m.console.state));
    EXPECT_EQ(read_all("A:\\NEW.TXT"), "error 2");
    EXPECT_EQ(disk[0].read("NEW.TXT"), "made on one");
    EXPECT_FALSE(disk[1].exists("NEW.TXT"));
}

// A handle opened on disk 1 while disk 2 is in. Without the check a read
// through it would give disk 1's bytes as though the disk were still in,
// and a write would land on a disk that is out of the drive.
TEST_F(DiskChange, HandleOnADiskOutOfTheDriveAsksForItsDisk) {
    const uint16_t handle = handle_left_behind(false);
    m.console.keys = "F";
    uint16_t error = 0;
    EXPECT_EQ(m.read(handle, 100, &error), "");
    EXPECT_EQ(error, 34);
    EXPECT_EQ(m.console.output, "\r\nInvalid disk change reading drive A\r\nAbort, Retry, Ignore, Fail?F\r\n");
    EXPECT_EQ(m.dos().seek_file(handle, 5, seek_set).error, 0) << "a seek touches no disk";

    // Put disk 1 back at the question (two changes: 3, then 1) and retry.
    HandlerScript::state = &m.console.state;
    HandlerScript::changes = 2;
    m.dos().set_critical_error_handler(HandlerScript::handler);
    EXPECT_EQ(m.read(handle, 100, &error), "1");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(HandlerScript::calls, 2);
    EXPECT_EQ(HandlerScript::error, 34);
    EXPECT_EQ(m.dos().close_file(handle), 0);
}

TEST_F(DiskChange, WriteToADiskOutOfTheDriveIsRefused) {
    const uint16_t handle = handle_left_behind(true);
    m.console.keys = "i";
    EXPECT_EQ(m.write(handle, "after"), 34);
    EXPECT_EQ(m.console.output, "\r\nInvalid disk change writing drive A\r\nAbort, Retry, Ignore, Fail?i\r\n");
    EXPECT_EQ(m.dos().close_file(handle), 0) << "a close always closes";
    EXPECT_EQ(disk[0].read("OUT.TXT"), "before ");
    EXPECT_FALSE(disk[1].exists("OUT.TXT"));
}

TEST_F(DiskChange, AbortAtTheQuestionEndsTheProgram) {
    const uint16_t handle = handle_left_behind(false);
    m.console.keys = "A";
    try {
        (void)m.read(handle, 10);
        ADD_FAILURE() << "the program went on";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, exit_code_critical_abort);
    }
}

}  // namespace
}  // namespace host_test
