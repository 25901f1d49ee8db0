// The terminal front end (see front_end.h).
//
// The terminal's saved settings live in one static record, because the
// signal handlers that give the terminal back can reach nothing else; the
// handlers use only write and tcsetattr, which are safe there. A process
// has at most one front end.
#include "platform/host/pc/front_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/pc/pc_console.h"
#include "platform/host/pc/screen_dump.h"

namespace platform::host::pc {

namespace {

struct TerminalRecord {
    int in_fd = -1;
    int out_fd = -1;
    termios saved{};
    termios raw{};
    volatile sig_atomic_t taken = 0;  // raw mode and alternate screen are on
    volatile sig_atomic_t redraw = 0;  // SIGCONT or SIGWINCH: draw everything again
    bool handlers_installed = false;
    bool atexit_registered = false;
};

TerminalRecord terminal;

constexpr size_t max_waiting_keys = 4096;

constexpr int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGSEGV,
                                 SIGBUS, SIGFPE, SIGILL,  SIGABRT, SIGALRM, SIGUSR1, SIGUSR2};
struct sigaction previous_fatal[sizeof fatal_signals / sizeof fatal_signals[0]];
struct sigaction previous_tstp, previous_cont, previous_winch;

void write_raw(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// Async-signal-safe: gives the terminal back.
void release_terminal() {
    if (!terminal.taken) return;
    static const char leave[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
    write_raw(terminal.out_fd, leave, sizeof leave - 1);
    tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.saved);
    terminal.taken = 0;
}

void take_terminal() {
    if (terminal.taken) return;
    tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.raw);
    const std::string enter = Renderer::enter_sequence();
    write_raw(terminal.out_fd, enter.data(), enter.size());
    terminal.taken = 1;
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    release_terminal();
    // Take the signal's default course (ending the process, perhaps with a core).
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = saved_errno;
    raise(sig);
}

void on_tstp_installer();

// Suspension: the terminal is given back, then the process stops right here
// (the default action, unblocked for the moment). When it goes on (SIGCONT),
// or when the stop was discarded (an orphaned process group cannot stop),
// the terminal is taken again and everything redrawn.
void on_tstp(int) {
    const int saved_errno = errno;
    release_terminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    on_tstp_installer();
    take_terminal();
    terminal.redraw = 1;
    errno = saved_errno;
}

void on_cont(int) {
    const int saved_errno = errno;
    // After a SIGSTOP, which no handler sees, the shell may have reset the
    // terminal's modes: set raw mode again.
    if (terminal.taken) tcsetattr(terminal.in_fd, TCSADRAIN, &terminal.raw);
    else take_terminal();
    terminal.redraw = 1;
    errno = saved_errno;
}

void on_winch(int) { terminal.redraw = 1; }

void on_tstp_installer() {
    struct sigaction sa{};
    sa.sa_handler = on_tstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

void install_handlers() {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_fatal_signal;
    for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i) {
        struct sigaction old{};
        sigaction(fatal_signals[i], nullptr, &old);
        previous_fatal[i] = old;
        // A signal the caller chose to ignore stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(fatal_signals[i], &sa, nullptr);
    }
    sigaction(SIGTSTP, nullptr, &previous_tstp);
    on_tstp_installer();
    sa.sa_handler = on_cont;
    sigaction(SIGCONT, &sa, &previous_cont);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, &previous_winch);
    terminal.handlers_installed = true;
}

void restore_handlers() {
    if (!terminal.handlers_installed) return;
    for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
        sigaction(fatal_signals[i], &previous_fatal[i], nullptr);
    sigaction(SIGTSTP, &previous_tstp, nullptr);
    sigaction(SIGCONT, &previous_cont, nullptr);
    sigaction(SIGWINCH, &previous_winch, nullptr);
    terminal.handlers_installed = false;
}

void release_at_exit() { release_terminal(); }

}  // namespace

FrontEnd::FrontEnd(PcConsole& console, int in_fd, int out_fd)
    : console_(console), in_fd_(in_fd), out_fd_(out_fd), decoder_(false, true) {}

FrontEnd::~FrontEnd() { stop(); }

bool FrontEnd::start() {
    if (started_) return true;
    termios t{};
    if (!isatty(in_fd_) || !isatty(out_fd_) || tcgetattr(in_fd_, &t) != 0) return false;
    terminal.in_fd = in_fd_;
    terminal.out_fd = out_fd_;
    terminal.saved = t;
    termios raw = t;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal.raw = raw;
    if (!terminal.atexit_registered) {
        std::atexit(release_at_exit);
        terminal.atexit_registered = true;
    }
    install_handlers();
    take_terminal();
    beeps_seen_ = console_.image()->beeps;
    started_ = true;
    stopping_ = false;
    draw(true);
    thread_ = std::thread([this] { run(); });
    return true;
}

void FrontEnd::stop() {
    if (!started_) return;
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    draw(false);
    release_terminal();
    restore_handlers();
    started_ = false;
    // Leave the last screen's text behind on the normal screen.
    const std::string text = screen_text(console_.machine(), true);
    write_raw(out_fd_, text.data(), text.size());
}

void FrontEnd::run() {
    while (!stopping_) {
        read_keys(decoder_.pending() ? 50 : 16);
        draw(terminal.redraw != 0);
    }
}

void FrontEnd::read_keys(int timeout_ms) {
    pollfd p{in_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    std::vector<KeyEvent> events;
    if (r == 0) {
        if (decoder_.pending()) decoder_.resolve_pending(events);
    } else if (r > 0) {
        uint8_t bytes[256];
        ssize_t n = ::read(in_fd_, bytes, sizeof bytes);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) decoder_.feed(bytes[i], events);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The terminal is gone: nobody can type any more. Programs that
            // wait for a key are ended as on a break.
            {
                ImageLock lock(console_.image());
                console_.image()->input_ended = 1;
            }
            console_.press_break();
            stopping_ = true;
        }
    }
    for (const KeyEvent& e : events) {
        if (e.is_break) {
            waiting_.clear();
            console_.press_break();
        } else if (waiting_.size() < max_waiting_keys) {
            waiting_.push_back(e.key);
        } else {
            ImageLock lock(console_.image());
            ++console_.image()->beeps;
        }
    }
    deliver_keys();
}

void FrontEnd::deliver_keys() {
    // CTRL-F4 waits its turn among the keys: those typed before it are in
    // the keyboard buffer before the disk changes.
    while (!waiting_.empty()) {
        if (waiting_.front() == key::disk_change) console_.change_disks();
        else if (!console_.offer(waiting_.front())) return;
        waiting_.pop_front();
    }
}

void FrontEnd::draw(bool force) {
    if (!terminal.taken) return;  // suspended
    if (force) {
        terminal.redraw = 0;
        renderer_.invalidate();
    }
    Machine& m = console_.machine();
    PcImage* image = console_.image();
    ScreenSnapshot snap;
    snap.rows = m.rows();
    const uint8_t* cells = m.visible_cells();
    snap.cells.assign(cells, cells + static_cast<size_t>(snap.rows) * 160);
    uint8_t row, col;
    m.cursor(m.active_page(), &row, &col);
    snap.cursor_row = row;
    snap.cursor_column = col;
    snap.cursor_visible = !m.cursor_hidden();
    snap.monochrome = is_monochrome(image->settings.adapter);
    snap.bright_background = image->settings.bright_background != 0;
    winsize ws{};
    int term_rows = 25, term_cols = 80;
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows = ws.ws_row;
        term_cols = ws.ws_col;
    }
    std::string out = renderer_.update(snap, term_rows, term_cols);
    if (image->beeps != beeps_seen_) {
        beeps_seen_ = image->beeps;
        out += '\a';
    }
    if (!out.empty()) write_raw(out_fd_, out.data(), out.size());
}

}  // namespace platform::host::pc
