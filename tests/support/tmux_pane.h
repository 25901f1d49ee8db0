// A program on a real terminal, as a person sees it: tmux runs a shell
// command in a detached 80x25 pane on a server of the test's own, keys are
// typed with send-keys, and the pane's rows are captured as text.
//
// Used by the tests that run the kit's programs under `tallyset dos`. Waits
// are bounded (a few seconds at most), so a program that never shows what a
// test expects fails the test rather than hanging it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// s quoted for sh, whatever it holds.
std::string shell_quote(const std::string& s);

// Whether tmux can be run (scripts/setup installs it).
bool tmux_installed();

class TmuxPane {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;

    // name names the session and, with the process id, the server.
    explicit TmuxPane(const std::string& name);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Runs command under sh in the pane; false when tmux could not start it.
    bool start(const std::string& command);
    // Ends the server and everything running in it (the destructor does too).
    void stop();

    // Keys in send-keys terms: text, or key names such as Enter, F3, C-c.
    void send_keys(const std::string& keys);
    // The pane's rows as text, always `rows` of them (rows the capture did
    // not give are empty); with_colours keeps the escape sequences of the
    // attributes.
    std::vector<std::string> capture(bool with_colours = false);
    // All rows, each ended by a line feed: for failure messages.
    std::string text();
    // A tmux format (#{cursor_y}, #{alternate_on}, ...) expanded for the pane.
    std::string format(const std::string& f);

    // Waits until some row is exactly text; gives that row (0-based) or -1.
    int wait_for(const std::string& text);
    // Waits until the given row is exactly text.
    bool wait_for_row(int row, const std::string& text);

private:
    int tmux(const std::string& args);
    std::string tmux_output(const std::string& args);

    std::string session_;
    std::string socket_;
    bool started_ = false;
};

}  // namespace test_support
