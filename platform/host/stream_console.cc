// The console of a program on its own: standard output and standard input
// (contract in stream_console.h).
//
// The terminal is the one piece of host state a program changes, so its
// saved settings live in process-wide storage reachable from signal
// handlers: whatever ends the process (shutdown, exit, a fatal or
// terminating signal, suspension) puts the terminal back first.
#include "platform/host/stream_console.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/cp437.h"
#include "platform/control_bytes.h"

namespace platform::host {
namespace {

constexpr uint32_t bios_size = 0x10000;
constexpr uint32_t video_size = 0x20000;  // B000:0000 to BFFF:FFFF

// The saved terminal state; touched by signal handlers, hence plain data.
int saved_fd = -1;
struct termios saved_termios;
volatile sig_atomic_t raw_active = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
                                  SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void restore_terminal() {
    if (raw_active) {
        (void)::tcsetattr(saved_fd, TCSANOW, &saved_termios);  // nothing better to do if it fails
        raw_active = 0;
    }
}

void enter_raw();

void on_ending_signal(int sig) {
    restore_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The stop itself is SIGTSTP's default action, raised again here. Inside
// this handler the signal is blocked, so it is unblocked for the raise:
// otherwise the stop would come only once the handler has returned, with
// the handler put back, which would catch it again, and so on for ever.
void on_suspend(int) {
    const int saved_errno = errno;
    const int was_raw = raw_active;
    restore_terminal();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Continued: take the terminal back.
    ::signal(SIGTSTP, on_suspend);
    if (was_raw) enter_raw();
    errno = saved_errno;
}

void enter_raw() {
    struct termios t = saved_termios;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(saved_fd, TCSANOW, &t) == 0) raw_active = 1;
}

void make_raw(int fd) {
    if (saved_fd >= 0 || ::tcgetattr(fd, &saved_termios) != 0) return;
    saved_fd = fd;
    for (int sig : ending_signals) ::signal(sig, on_ending_signal);
    ::signal(SIGTSTP, on_suspend);
    ::atexit(restore_terminal);
    enter_raw();
}

}  // namespace

StreamConsole::StreamConsole(int in_fd, int out_fd, const DosState& initial)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      out_terminal_(::isatty(out_fd) == 1),
      in_terminal_(::isatty(in_fd) == 1),
      machine_(new uint8_t[bios_size + video_size]()),
      state_(initial) {
    uint8_t* bios = machine_.get();
    bios[0x1A] = 0x1E;  // keyboard buffer head and tail: empty
    bios[0x1C] = 0x1E;
    bios[0x49] = 3;     // video mode 3, 80 columns
    bios[0x4A] = 80;
    bios[0x63] = 0xD4;  // colour CRT controller at 3D4h
    bios[0x64] = 0x03;
    bios[0x84] = 24;    // rows - 1
    uint8_t* video = machine_.get() + bios_size;
    for (uint32_t i = 0; i < video_size; i += 2) {
        video[i] = ' ';
        video[i + 1] = 0x07;
    }
    if (in_terminal_) make_raw(in_fd_);
}

StreamConsole::~StreamConsole() { shutdown(); }

void StreamConsole::set_end_of_input_handler(std::function<void()> handler) {
    end_of_input_ = std::move(handler);
}

void StreamConsole::flush() {
    size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(out_fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // output closed: what is left has nowhere to go
        done += static_cast<size_t>(n);
    }
    pending_.clear();
}

void StreamConsole::emit(uint8_t ch) {
    if (!out_terminal_) {
        pending_ += static_cast<char>(ch);
    } else {
        append_console_byte(pending_, ch, column_);
    }
    // A terminal shows each byte as it comes (the progress bar fills while
    // the program works); a pipe gets the bytes in large writes.
    if (out_terminal_ || pending_.size() >= 65536) flush();
}

void StreamConsole::console_out(uint8_t ch) {
    look_for_break();
    if (break_pending_) return;  // DOS acts on the break before it writes
    emit(ch);
}

// DOS looks for CTRL-C at every console output. On a terminal in raw mode
// the key comes as a byte among the others: what has been typed is read
// without waiting, and a CTRL-C in it is the break, which empties what was
// typed before it, as CTRL-BREAK empties the keyboard buffer. Other keys
// wait for the next key read. Input that is not a terminal is left alone:
// keys from a file or a pipe are read only when asked for, and CTRL-C in a
// host shell is SIGINT there.
void StreamConsole::look_for_break() {
    if (!in_terminal_ || input_ended_ || break_pending_) return;
    struct pollfd p = {in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    uint8_t bytes[256];
    const ssize_t n = ::read(in_fd_, bytes, sizeof bytes);
    if (n == 0) input_ended_ = true;
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == 0x03) {
            typed_ahead_.clear();
            break_pending_ = true;
        } else {
            typed_ahead_ += static_cast<char>(bytes[i]);
        }
    }
}

StreamConsole::KeyRead StreamConsole::read_key(bool wait, uint8_t& key) {
    flush();
    if (!typed_ahead_.empty()) {
        key = static_cast<uint8_t>(typed_ahead_.front());
        typed_ahead_.erase(0, 1);
        return KeyRead::key;
    }
    if (input_ended_) return KeyRead::ended;
    if (!wait) {
        struct pollfd p = {in_fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return KeyRead::none;
    }
    for (;;) {
        const ssize_t n = ::read(in_fd_, &key, 1);
        if (n == 1) return KeyRead::key;
        if (n < 0 && errno == EINTR) continue;
        input_ended_ = true;
        return KeyRead::ended;
    }
}

uint8_t StreamConsole::await_key() {
    uint8_t key = 0;
    if (read_key(true, key) == KeyRead::key) return key;
    if (end_of_input_) end_of_input_();
    return 0x1A;
}

uint8_t StreamConsole::console_in_echo() {
    const uint8_t key = await_key();
    if (key == 0x03) {
        break_pending_ = true;  // DOS prints "^C" itself when it acts on it
        return key;
    }
    emit(key);
    return key;
}

DirectKey StreamConsole::direct_console_in() {
    uint8_t key = 0;
    switch (read_key(false, key)) {
        case KeyRead::key: return DirectKey{true, key};
        case KeyRead::none: return DirectKey{false, 0};
        case KeyRead::ended: break;
    }
    // Nothing will ever come: a program polling for a key would wait forever.
    if (end_of_input_) end_of_input_();
    return DirectKey{false, 0};
}

void StreamConsole::buffered_input(uint8_t* buffer) {
    const uint8_t size = buffer[0];
    if (size == 0) return;
    uint8_t count = 0;
    for (;;) {
        uint8_t key = 0;
        const bool ended = read_key(true, key) != KeyRead::key;
        if (ended) {
            if (end_of_input_) end_of_input_();
            key = carriage_return;
        }
        if (key == carriage_return || key == line_feed) {
            buffer[2 + count] = carriage_return;
            buffer[1] = count;
            emit(carriage_return);
            return;
        }
        if (key == 0x03) {
            break_pending_ = true;
            buffer[1] = 0;
            buffer[2] = carriage_return;
            return;
        }
        if (key == backspace || key == 0x7F) {
            if (count > 0) {
                --count;
                const bool control = buffer[2 + count] < 0x20;
                for (int k = control ? 2 : 1; k > 0; --k) {
                    emit(backspace);
                    emit(' ');
                    emit(backspace);
                }
            }
            continue;
        }
        if (key == escape) {
            // Escape cancels the line, as DOS shows it: "\" and a new line.
            count = 0;
            emit('\\');
            emit(carriage_return);
            emit(line_feed);
            continue;
        }
        if (count + 1 >= size) {
            emit(bell);  // no room but for the CR
            continue;
        }
        buffer[2 + count] = key;
        ++count;
        if (key < 0x20) {
            emit('^');
            emit(static_cast<uint8_t>(key + 0x40));
        } else {
            emit(key);
        }
    }
}

VideoMode StreamConsole::video_mode() { return VideoMode{3, 80, 0}; }

void StreamConsole::set_cursor(uint8_t, uint8_t, uint8_t) {}

void StreamConsole::scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}

void StreamConsole::teletype(uint8_t ch, uint8_t) { emit(ch); }

uint8_t StreamConsole::ega_information(uint8_t bl) { return bl; }

uint8_t StreamConsole::in_port(uint16_t port) {
    if (port != 0x3DA) return 0xFF;
    // The colour status port: retrace comes and goes, so waits for it end.
    retrace_ = !retrace_;
    return retrace_ ? 0x09 : 0x00;
}

void StreamConsole::disable_interrupts() {}

void StreamConsole::enable_interrupts() {}

uint8_t* StreamConsole::machine_segment(uint16_t seg) {
    if (seg == 0x0040) return machine_.get();
    if (seg >= 0xB000 && seg <= 0xBFFF)
        return machine_.get() + bios_size + (uint32_t{static_cast<uint16_t>(seg - 0xB000)} << 4);
    return nullptr;
}

bool StreamConsole::take_break() {
    const bool b = break_pending_;
    break_pending_ = false;
    return b;
}

void StreamConsole::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    flush();
    if (in_terminal_) restore_terminal();
}

}  // namespace platform::host
