// A program ended while it writes a file leaves no part of that file: the
// self-extractor run from a host shell on a terminal, ended by SIGINT,
// SIGTERM, SIGHUP or CTRL-C typed (the terminal is in raw mode, so the key
// is a byte); the self-extractor and COPY inside `tallyset dos`, ended by
// CTRL-BREAK or SIGTERM. Regression: each of these left the entry or the
// copy cut short under its full name (12,419,584 of 20,000,000 bytes).
//
// Each run is caught in the middle of a file: the test watches the output
// folder and stops the writing process (SIGSTOP) when a file is there but
// not yet whole, checks that it still is, and only then delivers the break
// and lets the process go on.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/case_name.h"

namespace {

using e2e::TempDir;

constexpr size_t entry_size = 20000000;  // bytes of zeros in each entry
constexpr const char* entry_names[] = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT", "F.DAT"};

bool have_programs() {
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

std::string tool() { return e2e::build_dir() + "/tallyset"; }

// The archive: one entry of zeros packed by our packer (method 10), given
// again under each of the names. The name field is bytes 2 to 14 of the
// 29-byte header, NUL-padded; packed_size is the 32-bit field at 15.
std::string archive_of_zeros(const TempDir& work) {
    const std::string zeros = work / "zeros.dat";
    std::ofstream(zeros).close();
    if (::truncate(zeros.c_str(), static_cast<off_t>(entry_size)) != 0) return "";  // sparse
    const e2e::Outcome packed =
        e2e::run({tool(), "pack", "-m", "10", "-o", work / "z.arc", zeros}, work.path(), {}, "");
    if (packed.code != 0) return "";
    const std::string one = e2e::read_file(work / "z.arc");
    if (one.size() < 29) return "";
    const auto* p = reinterpret_cast<const uint8_t*>(one.data());
    const uint32_t packed_size = p[15] | p[16] << 8 | p[17] << 16 | uint32_t{p[18]} << 24;
    const std::string entry = one.substr(0, 29 + packed_size);
    std::string archive;
    for (const char* name : entry_names) {
        std::string e = entry;
        const std::string field = std::string(name) + std::string(13 - std::string(name).size(), '\0');
        e.replace(2, 13, field);
        archive += e;
    }
    return archive + std::string("\x1A\x00", 2);
}

// A process on a pseudo-terminal of its own (standard input and output, its
// controlling terminal), in raw mode as a terminal program leaves it.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave_name = ::ptsname(master_);
        const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        struct termios t;
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        ::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            const int null = ::open("/dev/null", O_WRONLY);
            if (tty < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(null, 2);
            std::vector<char*> args, envp;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // What the program has shown so far; reading also keeps its output
    // from filling the terminal and stopping it.
    const std::string& drain() {
        char buffer[65536];
        struct pollfd p = {master_, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            shown_.append(buffer, static_cast<size_t>(n));
        }
        return shown_;
    }
    void type(const std::string& keys) {
        EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Whether the process has ended; status as waitpid gives it.
    bool ended(int* status = nullptr) {
        if (!ended_) {
            const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            ended_ = r == pid_;
        }
        if (status != nullptr) *status = status_;
        return ended_;
    }
    // Waits for the end (the program is told to end and will).
    int wait() {
        while (!ended()) {
            drain();
            ::usleep(1000);
        }
        drain();
        return status_;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string shown_;
};

// A file of the folder that is there but not whole.
std::string partial_file(const std::string& folder, size_t whole) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent* e = ::readdir(d)) {
        struct stat st;
        const std::string path = folder + "/" + e->d_name;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<size_t>(st.st_size) < whole)
            found = e->d_name;
    }
    ::closedir(d);
    return found;
}

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The child of parent whose process is writing (the self-extractor under
// the interpreter), or 0.
pid_t child_of(pid_t parent) {
    DIR* d = ::opendir("/proc");
    pid_t found = 0;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found = pid;
    }
    if (d) ::closedir(d);
    return found;
}

// Stops the writer while a file in folder is partly written and gives the
// file's name; "" when the run ended (or the writer went) before such a
// moment was caught. writer gives the process that writes (it may start
// late). The run is drained meanwhile.
std::string stop_inside_a_file(TerminalRun& run, const std::function<pid_t()>& writer,
                               const std::string& folder, size_t whole) {
    for (int tries = 0; tries < 200000 && !run.ended(); ++tries) {
        run.drain();
        if (partial_file(folder, whole).empty()) continue;
        const pid_t pid = writer();
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) continue;
        while (process_state(pid) != 'T' && process_state(pid) != '?') ::usleep(100);
        const std::string name = partial_file(folder, whole);
        if (!name.empty()) return name;
        ::kill(pid, SIGCONT);
    }
    return "";
}

// What is left in folder of the entries: each either whole or absent.
void expect_no_partial_entries(const std::string& folder, const std::string& stopped_in) {
    struct stat st;
    EXPECT_NE(::stat((folder + "/" + stopped_in).c_str(), &st), 0) << stopped_in << " was left behind";
    size_t whole = 0;
    for (const char* name : entry_names) {
        if (::stat((folder + "/" + name).c_str(), &st) != 0) continue;
        EXPECT_EQ(static_cast<size_t>(st.st_size), entry_size) << name;
        ++whole;
    }
    EXPECT_LT(whole, std::size(entry_names)) << "the run was not ended before its last entry";
}

class Breaks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_programs()) return;
        work_ = new TempDir;
        const std::string archive = archive_of_zeros(*work_);
        ASSERT_FALSE(archive.empty()) << "the archive of zeros could not be packed";
        e2e::write_file(*work_ / "demo.arc", archive);
        const e2e::Outcome made =
            e2e::run({tool(), "sfx", *work_ / "demo.arc", "-o", *work_ / "DEMO.EXE"}, work_->path(), {}, "");
        ASSERT_EQ(made.code, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    }
    static std::string sfx() { return *work_ / "DEMO.EXE"; }

    static TempDir* work_;
};

TempDir* Breaks::work_ = nullptr;

struct BreakCase {
    const char* name;
    int signal;  // 0: CTRL-C typed on the terminal
};

class ExtractionFromAShell : public Breaks, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(ExtractionFromAShell, LeavesNoPartOfTheEntry) {
    const BreakCase& tc = GetParam();
    TempDir c;
    TerminalRun run({sfx()}, c.path(), {"TALLYSET_DRIVES=C=" + c.path(), "TZ=UTC"});
    ASSERT_TRUE(run.started());
    const std::string stopped_in = stop_inside_a_file(run, [&] { return run.pid(); }, c.path(), entry_size);
    ASSERT_FALSE(stopped_in.empty()) << "the run ended before it was caught inside an entry";
    if (tc.signal != 0) {
        ::kill(run.pid(), tc.signal);
    } else {
        run.type("\x03");
        // The key must be waiting before the program goes on, or it would
        // see it only at some later output.
        ::usleep(20000);
    }
    ::kill(run.pid(), SIGCONT);
    const int status = run.wait();
    if (tc.signal != 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == tc.signal)
            << "ends as the signal ends a process, status " << status;
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 255);
        const std::string& shown = run.drain();
        EXPECT_EQ(shown.substr(shown.size() < 4 ? 0 : shown.size() - 4), "^C\r\n");
    }
    expect_no_partial_entries(c.path(), stopped_in);
}

INSTANTIATE_TEST_SUITE_P(E2e, ExtractionFromAShell,
                         ::testing::Values(BreakCase{"sigint", SIGINT}, BreakCase{"sigterm", SIGTERM},
                                           BreakCase{"sighup", SIGHUP}, BreakCase{"ctrl_c_typed", 0}),
                         test_support::CaseName());

TEST_F(Breaks, CtrlBreakInTallysetDosDuringExtraction) {
    TempDir c;
    ASSERT_EQ(::link(sfx().c_str(), (c / "DEMO.EXE").c_str()), 0);
    TerminalRun run({tool(), "dos", "--drive", "C=" + c.path(), "-c", "DEMO OUT"}, c.path(),
                    {"PATH=/usr/bin:/bin", "TZ=UTC"});
    ASSERT_TRUE(run.started());
    const std::string out = c / "OUT";
    const std::string stopped_in = stop_inside_a_file(run, [&] { return child_of(run.pid()); }, out, entry_size);
    ASSERT_FALSE(stopped_in.empty()) << "the run ended before it was caught inside an entry";
    run.type("\x03");  // the front end marks the break on the PC at once
    ::usleep(50000);
    ::kill(child_of(run.pid()), SIGCONT);
    while (child_of(run.pid()) != 0 && !run.ended()) {
        run.drain();
        ::usleep(1000);
    }
    run.type("EXIT\r");
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_no_partial_entries(out, stopped_in);
}

struct CopyCase {
    const char* name;
    int signal;  // 0: CTRL-BREAK typed
};

class CopyInTallysetDos : public Breaks, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyInTallysetDos, LeavesNoPartOfTheCopy) {
    const CopyCase& tc = GetParam();
    TempDir c, d;
    constexpr size_t big = 400u << 20;  // sparse: read as zeros, written in full
    std::ofstream(c / "BIG.DAT").close();
    ASSERT_EQ(::truncate((c / "BIG.DAT").c_str(), static_cast<off_t>(big)), 0);
    TerminalRun run(
        {tool(), "dos", "--drive", "C=" + c.path(), "--drive", "D=" + d.path(), "-c", "COPY BIG.DAT D:\\"},
        c.path(), {"PATH=/usr/bin:/bin", "TZ=UTC"});
    ASSERT_TRUE(run.started());
    if (tc.signal != 0) {
        const std::string stopped_in = stop_inside_a_file(run, [&] { return run.pid(); }, d.path(), big);
        ASSERT_EQ(stopped_in, "BIG.DAT") << "the copy ended before it was caught";
        ::kill(run.pid(), tc.signal);
        ::kill(run.pid(), SIGCONT);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == tc.signal) << status;
    } else {
        // The interpreter reads the terminal in a thread of its own, so the
        // break is typed while the copy runs.
        while (partial_file(d.path(), big).empty() && !run.ended()) run.drain();
        ASSERT_FALSE(run.ended());
        run.type("\x03");
        for (int i = 0; i < 5000 && !partial_file(d.path(), big).empty(); ++i) {
            run.drain();
            ::usleep(1000);
        }
        run.type("EXIT\r");
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    struct stat st;
    EXPECT_NE(::stat((d / "BIG.DAT").c_str(), &st), 0) << "the cut copy was left, " << st.st_size << " bytes";
}

INSTANTIATE_TEST_SUITE_P(E2e, CopyInTallysetDos,
                         ::testing::Values(CopyCase{"sigterm", SIGTERM}, CopyCase{"sighup", SIGHUP},
                                           CopyCase{"ctrl_break", 0}),
                         test_support::CaseName());

}  // namespace
