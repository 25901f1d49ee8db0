// The kit's command interpreter, started through COMSPEC by a program on a
// host PC, as the installer starts it: the test is that program. Drives C:
// and D: are temporary folders; the PC is a shared image in memory,
// headless, whose screen the test reads after the interpreter has ended.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/drives.h"
#include "platform/host/exec.h"
#include "platform/host/host_services.h"
#include "platform/host/pc/pc_console.h"
#include "tests/support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::host;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class Interpreter : public ::testing::Test {
protected:
    void SetUp() override {
        // A child that waits for a key must find the end of input, not the test's terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null, 0);
        ::dup2(null, 0);
        ::close(null);
        char c_template[] = "/tmp/tallyset-interp-c-XXXXXX";
        char d_template[] = "/tmp/tallyset-interp-d-XXXXXX";
        ASSERT_NE(::mkdtemp(c_template), nullptr);
        ASSERT_NE(::mkdtemp(d_template), nullptr);
        c_ = c_template;
        d_ = d_template;

        pc::MappedImage m = pc::create_shared_image();
        ASSERT_NE(m.image, nullptr);
        pc::init_image(m.image, pc::PcSettings{pc::Adapter::vga, 25, 0}, /*headless=*/true);
        DosState& dos = m.image->dos;
        dos.current_drive = 2;
        for (auto& d : dos.current_directory) std::snprintf(d, DosState::directory_size, "\\");
        pc::PcOptions o;
        o.in_fd = 0;
        o.out_fd = -1;
        console_ = std::make_unique<pc::PcConsole>(m, o);

        DriveMap drives;
        ASSERT_TRUE(drives.map(2, c_));
        ASSERT_TRUE(drives.map(3, d_));
        comspec_ = default_comspec(drives);
        ASSERT_FALSE(comspec_.empty()) << "the build's kit/COMMAND.COM is missing";
        ProgramSetup setup{HostSettings{}, drives, "C:\\TEST.EXE", "", {"COMSPEC=" + comspec_}};
        host_ = std::make_unique<HostServices>(*console_, std::move(setup));
    }

    void TearDown() override {
        host_.reset();
        console_.reset();
        fs::remove_all(c_);
        fs::remove_all(d_);
    }

    // Runs COMSPEC with the tail, as DOS function 4B00h would; gives the
    // interpreter's exit code (or fails the test when it cannot start).
    uint8_t run(const std::string& tail) {
        std::vector<uint8_t> block(tail.size() + 2);
        block[0] = static_cast<uint8_t>(tail.size());
        std::copy(tail.begin(), tail.end(), block.begin() + 1);
        block[tail.size() + 1] = 0x0D;
        uint8_t fcb1[37] = {}, fcb2[37] = {};
        const platform::ExecParams params{0, block.data(), fcb1, fcb2};
        // The child's transcript of a headless PC goes to standard output: keep
        // it out of the test log.
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
        const platform::Result r = host_->exec(comspec_.c_str(), params);
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(r.error, 0);
        return static_cast<uint8_t>(host_->child_return_code());
    }

    std::string row(int r) {
        const uint8_t* cells = console_->machine().visible_cells();
        std::string s;
        for (int c = 0; c < 80; ++c) s += static_cast<char>(cells[r * 160 + c * 2]);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::vector<std::string> rows(int n) {
        std::vector<std::string> out;
        for (int r = 0; r < n; ++r) out.push_back(row(r));
        return out;
    }

    void put_probe(const fs::path& where) {
        // Built beside this test (CTest also names it in TALLYSET_PROBE).
        const char* named = std::getenv("TALLYSET_PROBE");
        const fs::path probe = named ? fs::path(named) : fs::read_symlink("/proc/self/exe").parent_path() / "pc_probe";
        ASSERT_TRUE(fs::exists(probe)) << probe;
        fs::copy_file(probe, where, fs::copy_options::overwrite_existing);
        fs::permissions(where, fs::perms::owner_all);
    }

    void type_keys(const std::string& text) {
        for (unsigned char ch : text) ASSERT_TRUE(console_->press(pc::key_for_character(ch)));
    }

    std::string c_, d_, comspec_;
    std::unique_ptr<pc::PcConsole> console_;
    std::unique_ptr<HostServices> host_;
};

struct DriveCase {
    const char* name;
    const char* tail;
    uint8_t drive;
    uint8_t code;
    const char* first_row;
};

class DriveChange : public Interpreter, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveChange, PersistsForTheCaller) {
    const DriveCase& tc = GetParam();
    EXPECT_EQ(run(tc.tail), tc.code);
    EXPECT_EQ(host_->dos_state().current_drive, tc.drive);
    EXPECT_EQ(row(0), tc.first_row);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveChange,
    ::testing::Values(DriveCase{"upper", " /C D:", 3, 0, ""}, DriveCase{"lower", " /c d:", 3, 0, ""},
                      DriveCase{"no_space", " /CD:", 3, 0, ""},
                      DriveCase{"unmapped", " /C Q:", 2, 1, "Invalid drive specification"}),
    test_support::CaseName());

TEST_F(Interpreter, DirectoryChangeHoldsForTheCallerToo) {
    fs::create_directory(fs::path(d_) / "TARGET");
    EXPECT_EQ(run(" /C CD D:\\TARGET"), 0);
    EXPECT_STREQ(host_->dos_state().current_directory[3], "\\TARGET");
    EXPECT_EQ(host_->dos_state().current_drive, 2);  // CD does not change the drive
}

struct CopyCase {
    const char* name;
    const char* command;
    std::vector<std::string> screen;   // first rows
    std::vector<std::string> copied;   // files in D:\TARGET afterwards
    uint8_t code;
};

class Copy : public Interpreter, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, CopiesTheCurrentDirectory) {
    const CopyCase& tc = GetParam();
    write_file(fs::path(c_) / "A.TXT", "alpha\r\n");
    write_file(fs::path(c_) / "B.DAT", std::string("\x00\x01\xff", 3));
    fs::create_directory(fs::path(c_) / "SUB");
    write_file(fs::path(c_) / "SUB" / "C.TXT", "not copied");
    fs::create_directory(fs::path(d_) / "TARGET");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(fs::path(c_) / "A.TXT", old);

    EXPECT_EQ(run(std::string(" /C ") + tc.command), tc.code);
    EXPECT_EQ(rows(static_cast<int>(tc.screen.size()) + 1),
              [&] {
                  auto v = tc.screen;
                  v.push_back("");
                  return v;
              }());
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(fs::path(d_) / "TARGET"))
        present.push_back(e.path().filename().string());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, tc.copied);
    for (const std::string& f : tc.copied) {
        const std::string source = f == "NEW.TXT" ? "A.TXT" : f;
        EXPECT_EQ(read_file(fs::path(d_) / "TARGET" / f), read_file(fs::path(c_) / source)) << f;
        // DOS keeps the date and time (2-second steps) of a copied file.
        const auto t1 = fs::last_write_time(fs::path(d_) / "TARGET" / f);
        const auto t0 = fs::last_write_time(fs::path(c_) / source);
        EXPECT_LE(std::chrono::abs(t1 - t0), std::chrono::seconds(2)) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Copy,
    ::testing::Values(
        CopyCase{"all_files", "COPY *.* D:\\TARGET", {"A.TXT", "B.DAT", "        2 file(s) copied"},
                 {"A.TXT", "B.DAT"}, 0},
        CopyCase{"target_with_backslash", "copy *.* d:\\target\\", {"A.TXT", "B.DAT", "        2 file(s) copied"},
                 {"A.TXT", "B.DAT"}, 0},
        CopyCase{"pattern", "COPY *.TXT D:\\TARGET", {"A.TXT", "        1 file(s) copied"}, {"A.TXT"}, 0},
        CopyCase{"one_file_to_a_name", "COPY A.TXT D:\\TARGET\\NEW.TXT", {"        1 file(s) copied"},
                 {"NEW.TXT"}, 0},
        CopyCase{"missing_source", "COPY *.XYZ D:\\TARGET", {"File not found - *.XYZ", "        0 file(s) copied"},
                 {}, 1},
        CopyCase{"missing_target", "COPY *.* D:\\NOPE\\DEEPER", {"Invalid directory - D:\\NOPE\\DEEPER"}, {}, 1},
        CopyCase{"target_is_no_directory", "COPY *.* D:\\ONEFILE",
                 {"Target is not a directory - D:\\ONEFILE"}, {}, 1},
        CopyCase{"invalid_drive", "COPY *.* Q:\\", {"Invalid drive specification"}, {}, 1}),
    test_support::CaseName());

TEST_F(Interpreter, ProgramOutputAppearsOnTheCallersScreenAndItsCodeComesBack) {
    put_probe(fs::path(c_) / "PROBE.EXE");
    console_->set_cursor(0, 4, 0);
    EXPECT_EQ(run(" /C PROBE HELLO EXIT=7"), 7);
    EXPECT_EQ(row(4), "PROBE HELLO EXIT=7");
    EXPECT_EQ(run(" /C C:\\PROBE.EXE /W"), 0);
    EXPECT_EQ(row(5), "PROBE /W");
}

struct FindCase {
    const char* name;
    const char* file;      // where the probe lies, below C:
    const char* command;
    uint8_t code;
    const char* shown;     // the row the command leaves
};

class FindProgram : public Interpreter, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindProgram, ComThenExeInTheGivenOrCurrentDirectory) {
    const FindCase& tc = GetParam();
    fs::create_directory(fs::path(c_) / "BIN");
    put_probe(fs::path(c_) / tc.file);
    std::snprintf(host_->dos_state().current_directory[2], DosState::directory_size, "\\BIN");
    EXPECT_EQ(run(std::string(" /C ") + tc.command), tc.code);
    EXPECT_EQ(row(0), tc.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindProgram,
    ::testing::Values(FindCase{"exe_in_current", "BIN/PROBE.EXE", "PROBE X", 0, "PROBE X"},
                      FindCase{"com_in_current", "BIN/PROBE.COM", "probe", 0, "PROBE"},
                      FindCase{"given_directory", "PROBE.EXE", "\\PROBE EXIT=3", 3, "PROBE EXIT=3"},
                      FindCase{"not_in_current", "PROBE.EXE", "PROBE", 1, "Bad command or file name"},
                      FindCase{"missing", "BIN/PROBE.EXE", "NOSUCH", 1, "Bad command or file name"}),
    test_support::CaseName());

TEST_F(Interpreter, ProgramFileWithoutExecutePermissionStillRuns) {
    // As a program file is after DOS COPY or extraction: DOS has no such bit.
    put_probe(fs::path(c_) / "PROBE.EXE");
    fs::permissions(fs::path(c_) / "PROBE.EXE", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run(" /C PROBE EXIT=4"), 4);
    EXPECT_EQ(row(0), "PROBE EXIT=4");
}

TEST_F(Interpreter, ProgramReadsTheSameKeyboard) {
    put_probe(fs::path(c_) / "PROBE.EXE");
    type_keys("y");
    EXPECT_EQ(run(" /C PROBE KEY"), 0);
    EXPECT_EQ(row(1), "KEY? y");
}

TEST_F(Interpreter, ProgramWaitingAtTheEndOfInputEndsAsOnABreak) {
    put_probe(fs::path(c_) / "PROBE.EXE");
    EXPECT_EQ(run(" /C PROBE KEY"), exit_code_break);
    EXPECT_EQ(row(1), "KEY? ^C");
}

TEST_F(Interpreter, PromptReadsTheKeysLeftInTheBuffer) {
    // 14 keys: the buffer holds 15.
    write_file(fs::path(c_) / "N.T", "note text\r\n\x1a" "after the end");
    type_keys("TYPE N.T\rEXIT\r");
    EXPECT_EQ(run(""), 0);
    EXPECT_EQ(rows(6), (std::vector<std::string>{"C:\\>TYPE N.T", "note text", "", "C:\\>EXIT", "", ""}));
}

TEST_F(Interpreter, PromptAfterKCommandShowsTheCurrentDirectory) {
    fs::create_directory(fs::path(c_) / "SUB");
    type_keys("EXIT\r");
    EXPECT_EQ(run(" /K CD SUB"), 0);
    EXPECT_EQ(rows(4), (std::vector<std::string>{"C:\\>CD SUB", "", "C:\\SUB>EXIT", ""}));
}

TEST_F(Interpreter, PromptAtTheEndOfInputEndsAsOnABreak) {
    type_keys("VER\r");
    EXPECT_EQ(run(""), exit_code_break);
    EXPECT_EQ(rows(5), (std::vector<std::string>{"C:\\>VER", "", "TALLYSET DOS Version 5.00", "", "C:\\>^C"}));
}

// COPY onto the source itself under another name. Regression: the names
// were compared as DOS paths, so each of these cut the source to nothing
// and reported it copied.
struct AliasCase {
    const char* name;
    const char* command;
    std::vector<std::string> screen;
};

class CopyOntoItself : public Interpreter, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(CopyOntoItself, LeavesTheSourceWhole) {
    const AliasCase& tc = GetParam();
    const fs::path c(c_);
    write_file(c / "A.TXT", "alpha\r\n");
    fs::create_symlink("A.TXT", c / "L.TXT");
    fs::create_hard_link(c / "A.TXT", c / "H.TXT");
    fs::create_directory(c / "SUB");
    fs::create_directory_symlink("..", c / "SUB" / "UP");
    ASSERT_TRUE(host_->drives().map(4, c_));  // E: over the folder of C:
    EXPECT_EQ(run(std::string(" /C ") + tc.command), 1);
    std::vector<std::string> screen = tc.screen;
    screen.push_back("");
    EXPECT_EQ(rows(static_cast<int>(screen.size())), screen);
    EXPECT_EQ(read_file(c / "A.TXT"), "alpha\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyOntoItself,
    ::testing::Values(
        AliasCase{"second_drive_letter", "COPY A.TXT E:\\",
                  {"File cannot be copied onto itself", "        0 file(s) copied"}},
        AliasCase{"second_drive_letter_wildcards", "COPY A.* E:\\",
                  {"A.TXT", "File cannot be copied onto itself", "        0 file(s) copied"}},
        AliasCase{"symbolic_link", "COPY A.TXT L.TXT", {"File cannot be copied onto itself", "        0 file(s) copied"}},
        AliasCase{"hard_link", "COPY H.TXT A.TXT", {"File cannot be copied onto itself", "        0 file(s) copied"}},
        AliasCase{"folder_link", "COPY A.TXT SUB\\UP",
                  {"File cannot be copied onto itself", "        0 file(s) copied"}},
        AliasCase{"same_path", "COPY A.TXT C:\\", {"File cannot be copied onto itself", "        0 file(s) copied"}}),
    test_support::CaseName());

// The critical-error question at the prompt, drive B: not ready: the key
// typed is the answer, and a break or Abort ends the built-in command and
// gives the prompt back. Regressions: CTRL-C there asked the question again
// for ever (the break stayed marked, so every key read gave CTRL-C again);
// Abort ended the whole interpreter with code 254; DIR listed the folder
// before it asked.
struct CriticalCase {
    const char* name;
    const char* command;
    const char* answers;  // typed at the question
    std::vector<std::string> screen;
};

class CriticalError : public Interpreter, public ::testing::WithParamInterface<CriticalCase> {
protected:
    // Runs the case's command typed at the prompt (tail ""), or given by
    // /K, and checks the screen and that the interpreter went on to EXIT.
    void check(bool given_by_k) {
        const CriticalCase& tc = GetParam();
        fs::create_directory(fs::path(c_) / "B");
        write_file(fs::path(c_) / "B" / "X.TXT", "on the disk\r\n");
        ASSERT_TRUE(host_->drives().map(1, (fs::path(c_) / "B").string()));
        ::setenv("TALLYSET_NOT_READY", "B", 1);
        const std::string typed = std::string(given_by_k ? "" : tc.command) + (given_by_k ? "" : "\r");
        type_keys(typed + tc.answers + "EXIT\r");  // at most 15 keys
        const uint8_t code = run(given_by_k ? std::string(" /K ") + tc.command : "");
        ::unsetenv("TALLYSET_NOT_READY");
        EXPECT_EQ(code, 0) << "the interpreter itself goes on to EXIT";
        std::vector<std::string> screen = tc.screen;
        screen.insert(screen.begin(), {std::string("C:\\>") + tc.command, "", "Not ready reading drive B"});
        screen.insert(screen.end(), {"", "C:\\>EXIT", "", ""});
        EXPECT_EQ(rows(static_cast<int>(screen.size())), screen);
    }
};

TEST_P(CriticalError, AnswerIsTakenAndThePromptComesBack) { check(false); }

// The same command given by /K (`tallyset dos -c`). Regression: it ran
// before the prompt caught breaks, so a break or Abort at the question
// ended the whole interpreter (codes 255 and 254) instead of giving the
// prompt back.
TEST_P(CriticalError, SameForTheCommandGivenByK) { check(true); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CriticalError,
    ::testing::Values(
        CriticalCase{"type_break", "TYPE B:X", "\x03", {"Abort, Retry, Ignore, Fail?^C"}},
        CriticalCase{"dir_break", "DIR B:", "\x03", {"Abort, Retry, Ignore, Fail?^C"}},
        CriticalCase{"dir_abort", "DIR B:", "A", {"Abort, Retry, Ignore, Fail?A"}},
        CriticalCase{"dir_fail", "DIR B:", "f", {"Abort, Retry, Ignore, Fail?f"}},
        CriticalCase{"copy_abort", "COPY B:X", "a", {"Abort, Retry, Ignore, Fail?a"}},
        CriticalCase{"other_key_asks_again", "CD B:\\", "xI",
                     {"Abort, Retry, Ignore, Fail?x", "Abort, Retry, Ignore, Fail?I", "Invalid directory"}},
        CriticalCase{"retry_asks_the_drive_again", "DIR B:", "RI",
                     {"Abort, Retry, Ignore, Fail?R", "", "Not ready reading drive B",
                      "Abort, Retry, Ignore, Fail?I"}}),
    test_support::CaseName());

}  // namespace
