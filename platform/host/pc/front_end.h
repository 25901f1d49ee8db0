// The terminal front end of the host PC: a thread of the program that
// created the PC, which shows the PC's screen on the user's terminal and
// types the user's keys into the PC's keyboard buffer.
//
// Owns the terminal while it runs: raw mode (no echo, no line editing, no
// signals from the keyboard, so CTRL-C and CTRL-Z arrive as keys), the
// alternate screen with automatic wrap off. About 60 times a second it
// draws what changed in the visible rows of video memory and moves the
// terminal cursor to the BIOS cursor; it reads the terminal's bytes, turns
// them into BIOS keystrokes (keys.h; a lone ESC is taken as the ESC key
// after 50 ms) and puts them into the keyboard buffer as the keyboard
// interrupt would. A terminal delivers pasted text (or tmux send-keys) in
// one burst, faster than any typist, so keys that find the 15-key buffer
// full wait here, in arrival order, and go in as the program takes keys;
// only beyond 4096 waiting keys is a key dropped with a beep, as a full
// buffer beeps. CTRL-C is CTRL-BREAK: it empties the buffer and the keys
// waiting here. CTRL-F4 changes the disks (pc_console.h) in its turn among
// the keys waiting here. A bell rung on the PC rings the terminal's bell.
//
// Guarantees: the terminal is given back as it was on every way out: stop(),
// exit() without stop(), the signals that end a process (the terminal is
// restored, then the signal takes its default course), and suspension
// (SIGTSTP restores the terminal before the process stops; SIGCONT takes
// it again and redraws everything). After leaving the alternate screen, the
// last screen's text is printed, so the user sees how the program ended.
#pragma once

#include <atomic>
#include <deque>
#include <thread>

#include "platform/host/pc/keys.h"
#include "platform/host/pc/machine.h"
#include "platform/host/pc/renderer.h"

namespace platform::host::pc {

class PcConsole;

class FrontEnd {
public:
    FrontEnd(PcConsole& console, int in_fd, int out_fd);
    ~FrontEnd();
    // Takes the terminal and starts the thread; false when the terminal
    // cannot be put in raw mode (the PC then runs headless).
    bool start();
    // Draws the last screen, gives the terminal back, prints the screen text.
    void stop();

private:
    void run();
    void draw(bool force);
    void read_keys(int timeout_ms);
    void deliver_keys();

    PcConsole& console_;
    int in_fd_;
    int out_fd_;
    Renderer renderer_;
    KeyDecoder decoder_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    uint32_t beeps_seen_ = 0;
    std::deque<uint16_t> waiting_;  // keys read but not yet in the keyboard buffer
};

}  // namespace platform::host::pc
