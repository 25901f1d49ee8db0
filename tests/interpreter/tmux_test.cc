// `tallyset dos` on a real terminal: tmux runs it in an 80x25 pane, keys are
// typed with send-keys, and the pane is captured and compared, as a person
// would see it.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TmuxDos : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("TALLYSET_BUILD_DIR");
        const fs::path tool =
            build ? fs::path(build) / "tallyset"
                  : fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "tallyset";
        ASSERT_TRUE(fs::exists(tool)) << tool;
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is missing (scripts/setup installs it)";
        char dir[] = "/tmp/tallyset-tmux-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        std::ofstream(folder_ / "HELLO.TXT") << "hello there\r\n";
        socket_ = "tallyset-test-" + std::to_string(::getpid());
        // After the prompt ends, the shell shows its exit status on the normal screen.
        const std::string inner = "cd " + shell_quote(folder_.string()) + " && " + shell_quote(tool.string()) +
                                  " dos; echo status=$?; sleep 60";
        ASSERT_EQ(tmux("new-session -d -x 80 -y 25 -s dos " + shell_quote(inner)), 0);
    }

    void TearDown() override {
        tmux("kill-server");
        fs::remove_all(folder_);
    }

    int tmux(const std::string& args) {
        return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }

    std::string tmux_output(const std::string& args) {
        std::string out;
        if (FILE* p = ::popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }

    std::vector<std::string> pane() {
        std::vector<std::string> lines;
        std::string all = tmux_output("capture-pane -p -t dos"), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    // Waits (a few seconds at most) until the pane's row holds the text.
    bool wait_for_row(size_t row, const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            const auto p = pane();
            if (p.size() > row && p[row] == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::string format(const std::string& f) {
        std::string s = tmux_output("display-message -p -t dos " + shell_quote(f));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    fs::path folder_;
    std::string socket_;
};

TEST_F(TmuxDos, CommandsTypedAtThePromptAndTheTerminalGivenBack) {
    ASSERT_TRUE(wait_for_row(0, "C:\\>")) << "no prompt";
    EXPECT_EQ(format("#{alternate_on}"), "1");  // the PC's screen is the alternate screen

    // 26 keys in one burst, more than the keyboard buffer holds: none is lost.
    tmux("send-keys -t dos 'copy hello.txt second.txt' Enter");
    ASSERT_TRUE(wait_for_row(3, "C:\\>"));
    tmux("send-keys -t dos 'type second.txt' Enter");
    ASSERT_TRUE(wait_for_row(6, "C:\\>"));
    std::vector<std::string> p = pane();
    p.resize(8);
    EXPECT_EQ(p, (std::vector<std::string>{"C:\\>copy hello.txt second.txt", "        1 file(s) copied", "",
                                           "C:\\>type second.txt", "hello there", "", "C:\\>", ""}));
    EXPECT_EQ(format("#{cursor_y} #{cursor_x}"), "6 4");

    // F3 types the last line again from the template; CTRL-C cancels it.
    tmux("send-keys -t dos F3");
    ASSERT_TRUE(wait_for_row(6, "C:\\>type second.txt"));
    tmux("send-keys -t dos C-c");
    ASSERT_TRUE(wait_for_row(8, "C:\\>"));
    EXPECT_EQ(pane()[6], "C:\\>type second.txt^C");

    // ESC alone (resolved after a short wait) cancels the line: "\\", and the
    // new line starts under the old one.
    tmux("send-keys -t dos abc Escape");
    ASSERT_TRUE(wait_for_row(8, "C:\\>abc\\"));
    tmux("send-keys -t dos ver Enter");
    ASSERT_TRUE(wait_for_row(13, "C:\\>"));

    tmux("send-keys -t dos exit Enter");
    // The last screen is left behind as text on the normal screen.
    EXPECT_TRUE(wait_for_row(14, "status=0"));
    EXPECT_EQ(format("#{alternate_on}"), "0");
    p = pane();
    p.resize(15);
    EXPECT_EQ(p, (std::vector<std::string>{"C:\\>copy hello.txt second.txt", "        1 file(s) copied", "",
                                           "C:\\>type second.txt", "hello there", "", "C:\\>type second.txt^C", "",
                                           "C:\\>abc\\", "    ver", "", "TALLYSET DOS Version 5.00", "",
                                           "C:\\>exit", "status=0"}));
    EXPECT_EQ(read_file(folder_ / "SECOND.TXT"), "hello there\r\n");
}

}  // namespace
