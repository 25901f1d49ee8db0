/*
 * Drives a terminal program by running a separate tmux client command for each action, all aimed
 * at one server through its socket name. The screen lives in that server, so captures and waits
 * read it afresh and cache nothing. Call start first; the waits then poll capture, and stop or the
 * destructor ends the server.
 */
#include "tests/support/tmux_pane.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace test_support {
namespace {

// How long a wait lasts at most: polls of the pane, and the pause between them.
constexpr int polls = 400;
constexpr auto poll_pause = std::chrono::milliseconds(25);

}  // namespace

// A single quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
// Empty input gives ''.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool tmux_installed() { return std::system("command -v tmux >/dev/null") == 0; }

TmuxPane::TmuxPane(const std::string& name)
    : session_(name), socket_("tallyset-" + name + "-" + std::to_string(::getpid())) {}

TmuxPane::~TmuxPane() { stop(); }

bool TmuxPane::start(const std::string& command) {
    // Set before tmux runs, so stop also cleans up after a start that failed.
    started_ = true;
    return tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s " +
                session_ + " " + shell_quote(command)) == 0;
}

void TmuxPane::stop() {
    if (started_) (void)tmux("kill-server");  // a server already gone is what stop wants
    started_ = false;
}

// keys goes to sh unquoted, so "F3 Enter" sends two keys; text with spaces or shell characters
// needs shell_quote first.
void TmuxPane::send_keys(const std::string& keys) {
    (void)tmux("send-keys -t " + session_ + " " + keys);  // what the keys did shows in the pane
}

std::vector<std::string> TmuxPane::capture(bool with_colours) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : tmux_output(std::string("capture-pane -p ") + (with_colours ? "-e " : "") + "-t " + session_)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Pads or cuts to 25 rows, even after a failed command, so wait_for_row can index without
    // checking the size.
    lines.resize(rows);
    return lines;
}

std::string TmuxPane::text() {
    std::string t;
    for (const std::string& row : capture()) t += row + "\n";
    return t;
}

std::string TmuxPane::format(const std::string& f) {
    // Unquoted, sh would take the # of #{cursor_y} as the start of a comment.
    std::string s = tmux_output("display-message -p -t " + session_ + " " + shell_quote(f));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int TmuxPane::wait_for(const std::string& text) {
    for (int i = 0; i < polls; ++i) {
        const std::vector<std::string> p = capture();
        for (size_t r = 0; r < p.size(); ++r) {
            if (p[r] == text) return static_cast<int>(r);
        }
        // 400 pauses of 25 ms add up to 10 seconds, plus the time the captures take.
        std::this_thread::sleep_for(poll_pause);
    }
    return -1;
}

bool TmuxPane::wait_for_row(int row, const std::string& text) {
    if (row < 0 || row >= rows) return false;
    for (int i = 0; i < polls; ++i) {
        if (capture()[static_cast<size_t>(row)] == text) return true;
        std::this_thread::sleep_for(poll_pause);
    }
    return false;
}

int TmuxPane::tmux(const std::string& args) {
    return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
}

std::string TmuxPane::tmux_output(const std::string& args) {
    std::string out;
    if (FILE* p = ::popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace test_support
