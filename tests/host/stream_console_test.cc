// The console of a program on its own: bytes pass unchanged to a pipe, a
// terminal sees only glyphs and the four controls, keys come one byte each,
// the end of input ends the wait, and the terminal comes back as it was.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include "platform/host/stream_console.h"
#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        close_read();
        close_write();
    }
    int r() const { return fds[0]; }
    int w() const { return fds[1]; }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    void put(const std::string& s) const { EXPECT_EQ(::write(w(), s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    std::string take() const {
        std::string out;
        char buffer[4096];
        const int flags = ::fcntl(r(), F_GETFL);
        ::fcntl(r(), F_SETFL, flags | O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(r(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        ::fcntl(r(), F_SETFL, flags);
        return out;
    }
};

DosState root_state() {
    DosState s{};
    s.current_drive = 2;
    for (auto& d : s.current_directory) d[0] = '\\';
    return s;
}

struct EndOfInput {};

TEST(StreamConsole, BytesPassUnchangedToAPipe) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    EXPECT_FALSE(console.output_is_terminal());
    std::string all;
    for (int b = 0; b < 256; ++b) {
        console.console_out(static_cast<uint8_t>(b));
        all += static_cast<char>(b);
    }
    EXPECT_EQ(out.take(), "") << "buffered";
    console.shutdown();
    EXPECT_EQ(out.take(), all);
}

TEST(StreamConsole, OutputIsFlushedBeforeAKeyIsRead) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    for (char c : std::string("Continue? [Y/N]:")) console.console_out(static_cast<uint8_t>(c));
    in.put("xy");
    EXPECT_EQ(console.console_in_echo(), 'x');
    EXPECT_EQ(out.take(), "Continue? [Y/N]:") << "the echo waits for the next flush";
    EXPECT_EQ(console.console_in_echo(), 'y');
    console.flush_output();
    EXPECT_EQ(out.take(), "xy");
}

TEST(StreamConsole, EndOfInputRunsTheHandler) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    in.put("n");
    in.close_write();
    EXPECT_EQ(console.console_in_echo(), 'n');
    EXPECT_EQ(console.console_in_echo(), 0x1A) << "without a handler: CTRL-Z";
    console.set_end_of_input_handler([] { throw EndOfInput{}; });
    EXPECT_THROW((void)console.console_in_echo(), EndOfInput);
    EXPECT_THROW((void)console.direct_console_in(), EndOfInput) << "nothing will ever come";
    uint8_t line[10] = {10};
    EXPECT_THROW(console.buffered_input(line), EndOfInput);
}

TEST(StreamConsole, DirectInputDoesNotWait) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    EXPECT_FALSE(console.direct_console_in().available);
    in.put("\x03");
    const DirectKey k = console.direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 3);
    EXPECT_FALSE(console.take_break()) << "06h takes CTRL-C as a key";
    console.shutdown();
    EXPECT_EQ(out.take(), "") << "no echo";
}

TEST(StreamConsole, CtrlCIsABreakFor01h) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    in.put("\x03");
    (void)console.console_in_echo();
    EXPECT_TRUE(console.take_break());
    EXPECT_FALSE(console.take_break());
}

struct LineCase {
    const char* name;
    const char* keys;
    uint8_t size;
    const char* text;  // what the buffer holds
    const char* echo;
};

class BufferedInput : public ::testing::TestWithParam<LineCase> {};

TEST_P(BufferedInput, EditsLikeDos) {
    const LineCase& k = GetParam();
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    in.put(k.keys);
    uint8_t buffer[260] = {k.size};
    console.buffered_input(buffer);
    console.shutdown();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), buffer[1]), k.text);
    EXPECT_EQ(buffer[2 + buffer[1]], 0x0D);
    EXPECT_EQ(out.take(), k.echo);
}

INSTANTIATE_TEST_SUITE_P(
    StreamConsole, BufferedInput,
    ::testing::Values(LineCase{"plain", "dir\r", 128, "dir", "dir\r"},
                      LineCase{"line_feed_ends_too", "dir\nrest", 128, "dir", "dir\r"},
                      LineCase{"backspace", "ab\x08" "c\r", 128, "ac", "ab\x08 \x08" "c\r"},
                      LineCase{"backspace_at_start", "\x08x\r", 128, "x", "x\r"},
                      LineCase{"escape_cancels", "ab\x1b" "c\r", 128, "c", "ab\\\r\nc\r"},
                      LineCase{"full_buffer_beeps", "abcd\r", 3, "ab", "ab\x07\x07\r"},
                      LineCase{"control_character_shown", "a\x01\r", 128, "a\x01", "a^A\r"}),
    test_support::CaseName());

TEST(StreamConsole, MachineSegmentsAreLocal) {
    Pipe in, out;
    StreamConsole console(in.r(), out.w(), root_state());
    const uint8_t* bios = console.machine_segment(0x40);
    ASSERT_NE(bios, nullptr);
    EXPECT_EQ(bios[0x63], 0xD4);
    const uint8_t* video = console.machine_segment(0xB800);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video[0], ' ');
    EXPECT_EQ(video[1], 0x07);
    console.machine_segment(0xBFFF)[0xFFFF] = 1;  // the last byte reachable
    EXPECT_EQ(console.machine_segment(0x1000), nullptr);
    EXPECT_EQ(console.dos_state()->current_drive, 2);
}

// A pseudo-terminal in raw mode, so that what the console sends arrives as it
// was sent.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    std::string take() const {
        std::string out;
        char buffer[4096];
        struct pollfd p = {master, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
};

TEST(StreamConsole, TerminalSeesGlyphsAndOnlyFourControls) {
    Pty pty;
    Pipe in;
    StreamConsole console(in.r(), pty.slave, root_state());
    EXPECT_TRUE(console.output_is_terminal());
    const std::string bytes = std::string("A\x1b[2J\xb0\xdb\x01\x7f\xff", 10) + std::string(1, '\0') + "\r\n\x08\x07\x09|";
    for (char c : bytes) console.console_out(static_cast<uint8_t>(c));
    console.shutdown();
    EXPECT_EQ(pty.take(),
              "A\xe2\x86\x90[2J\xe2\x96\x91\xe2\x96\x88\xe2\x98\xba\xe2\x8c\x82\xc2\xa0 \r\n\x08\x07        |")
        << "ESC is its glyph, a tab goes to the next multiple of 8";
}

TEST(StreamConsole, TerminalIsRestoredOnShutdownAndOnASignal) {
    // The saved terminal state is process-wide, so each case runs in a child.
    Pty pty;
    struct termios before;
    ::tcgetattr(pty.slave, &before);
    before.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(pty.slave, TCSANOW, &before);
    const int slave = pty.slave;
    const ChildResult normal = run_in_child([slave] {
        Pipe out;
        StreamConsole console(slave, out.w(), root_state());
        struct termios during;
        ::tcgetattr(slave, &during);
        if (during.c_lflag & (ICANON | ECHO)) return 1;
        console.shutdown();
        return 0;
    });
    EXPECT_EQ(normal.exit_code, 0) << "raw while the program runs";
    struct termios after;
    ::tcgetattr(pty.slave, &after);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);

    const ChildResult killed = run_in_child([slave] {
        Pipe out;
        StreamConsole console(slave, out.w(), root_state());
        ::raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(killed.exit_code, -SIGTERM) << "the signal still ends the process";
    ::tcgetattr(pty.slave, &after);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ISIG);

    const ChildResult exited = run_in_child([slave]() -> int {
        Pipe out;
        static std::unique_ptr<StreamConsole> console;  // never shut down: exit must restore
        console = std::make_unique<StreamConsole>(slave, out.w(), root_state());
        std::exit(4);
    });
    EXPECT_EQ(exited.exit_code, 4);
    ::tcgetattr(pty.slave, &after);
    EXPECT_TRUE(after.c_lflag & ICANON);
}

// Regression: run from a host shell, the program ignored CTRL-C while it
// only wrote (extracting): raw mode turns the key into a byte, and that byte
// was looked at only when a key was read. DOS looks for it at console
// output too.
TEST(StreamConsole, CtrlCTypedOnATerminalIsABreakAtTheNextOutput) {
    // The saved terminal state is process-wide: the console runs in a child.
    Pty pty;
    const int slave = pty.slave, master = pty.master;
    const ChildResult r = run_in_child([slave, master] {
        StreamConsole console(slave, 1, root_state());
        console.console_out('a');
        if (console.take_break()) return 1;
        if (::write(master, "xy\x03z", 4) != 4) return 2;
        struct pollfd p = {slave, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return 3;
        console.console_out('b');
        if (!console.take_break()) return 4;  // the break waited for a key read
        console.console_out('c');
        if (console.take_break()) return 5;
        if (console.console_in_echo() != 'z') return 6;  // what was typed before the break is gone
        console.shutdown();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << "4: CTRL-C was not seen at the output";
    EXPECT_EQ(r.output, "acz") << "the output that met the break is not written";
}

// Regression: on a terminal, SIGTSTP made the program spin at full speed
// between raw and cooked mode instead of stopping. Its handler raised
// SIGTSTP again while the signal was still blocked inside the handler, so
// the stop came only as the handler returned, straight back into it.
TEST(StreamConsole, SuspendStopsTheProgramAndContinuingTakesTheTerminalBack) {
    Pty pty;
    struct termios before;
    ::tcgetattr(pty.slave, &before);
    before.c_lflag |= ICANON | ECHO;
    ::tcsetattr(pty.slave, TCSANOW, &before);
    Pipe ready;
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A group of its own whose parent (the test) is in another group of
        // the session: the kernel discards stops sent to orphaned groups.
        ::setpgid(0, 0);
        Pipe out;
        StreamConsole console(pty.slave, out.w(), root_state());
        (void)!::write(ready.w(), "r", 1);
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready.r(), &c, 1), 1);
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    // A stopped child shows at once; one that spins never does. The wait is
    // bounded only so that the fault fails the test instead of hanging it.
    int status = 0;
    pid_t seen = 0;
    for (int i = 0; i < 10000 && seen == 0; ++i) {
        seen = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (seen == 0) ::usleep(1000);
    }
    const bool stopped = seen == pid && WIFSTOPPED(status);
    EXPECT_TRUE(stopped) << "the program did not stop";
    struct termios during;
    ::tcgetattr(pty.slave, &during);
    EXPECT_TRUE(during.c_lflag & ICANON) << "the shell gets the terminal as it was";
    ::kill(pid, SIGCONT);
    bool raw_again = false;
    for (int i = 0; i < 10000 && !raw_again; ++i) {
        ::tcgetattr(pty.slave, &during);
        raw_again = (during.c_lflag & ICANON) == 0;
        if (!raw_again) ::usleep(1000);
    }
    EXPECT_TRUE(raw_again) << "raw mode again after SIGCONT";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace host_test
