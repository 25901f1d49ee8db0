// `tallyset dos` on a real terminal: tmux runs it in an 80x25 pane, keys are
// typed with send-keys, and the pane is captured and compared, as a person
// would see it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;
using test_support::TmuxPane;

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
        ASSERT_TRUE(test_support::tmux_installed()) << "tmux is missing (scripts/setup installs it)";
        char dir[] = "/tmp/tallyset-tmux-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        tool_ = tool;
        std::ofstream(folder_ / "HELLO.TXT") << "hello there\r\n";
    }

    // Runs `tallyset dos` with the arguments in the folder. After the prompt
    // ends, the shell shows its exit status on the normal screen.
    bool start(const std::string& arguments = "") {
        const std::string inner = "cd " + shell_quote(folder_.string()) + " && " + shell_quote(tool_.string()) +
                                  " dos" + arguments + "; echo status=$?; sleep 60";
        return pane_.start(inner);
    }

    void TearDown() override {
        pane_.stop();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    fs::path tool_;
    TmuxPane pane_{"dos"};
};

TEST_F(TmuxDos, CommandsTypedAtThePromptAndTheTerminalGivenBack) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(pane_.wait_for_row(0, "C:\\>")) << "no prompt";
    EXPECT_EQ(pane_.format("#{alternate_on}"), "1");  // the PC's screen is the alternate screen

    // 26 keys in one burst, more than the keyboard buffer holds: none is lost.
    pane_.send_keys("'copy hello.txt second.txt' Enter");
    ASSERT_TRUE(pane_.wait_for_row(3, "C:\\>"));
    pane_.send_keys("'type second.txt' Enter");
    ASSERT_TRUE(pane_.wait_for_row(6, "C:\\>"));
    std::vector<std::string> p = pane_.capture();
    p.resize(8);
    EXPECT_EQ(p, (std::vector<std::string>{"C:\\>copy hello.txt second.txt", "        1 file(s) copied", "",
                                           "C:\\>type second.txt", "hello there", "", "C:\\>", ""}));
    EXPECT_EQ(pane_.format("#{cursor_y} #{cursor_x}"), "6 4");

    // F3 types the last line again from the template; CTRL-C cancels it.
    pane_.send_keys("F3");
    ASSERT_TRUE(pane_.wait_for_row(6, "C:\\>type second.txt"));
    pane_.send_keys("C-c");
    ASSERT_TRUE(pane_.wait_for_row(8, "C:\\>"));
    EXPECT_EQ(pane_.capture()[6], "C:\\>type second.txt^C");

    // ESC alone (resolved after a short wait) cancels the line: "\\", and the
    // new line starts under the old one.
    pane_.send_keys("abc Escape");
    ASSERT_TRUE(pane_.wait_for_row(8, "C:\\>abc\\"));
    pane_.send_keys("ver Enter");
    ASSERT_TRUE(pane_.wait_for_row(13, "C:\\>"));

    pane_.send_keys("exit Enter");
    // The last screen is left behind as text on the normal screen.
    EXPECT_TRUE(pane_.wait_for_row(14, "status=0"));
    EXPECT_EQ(pane_.format("#{alternate_on}"), "0");
    p = pane_.capture();
    p.resize(15);
    EXPECT_EQ(p, (std::vector<std::string>{"C:\\>copy hello.txt second.txt", "        1 file(s) copied", "",
                                           "C:\\>type second.txt", "hello there", "", "C:\\>type second.txt^C", "",
                                           "C:\\>abc\\", "    ver", "", "TALLYSET DOS Version 5.00", "",
                                           "C:\\>exit", "status=0"}));
    EXPECT_EQ(read_file(folder_ / "SECOND.TXT"), "hello there\r\n");
}

// On the terminal, CTRL-F4 puts the next disk of a drive's disk set in, as
// DOSBox does; the prompt's line gets nothing from it.
TEST(TmuxDosDiskSet, CtrlF4PutsTheNextDiskIn) {
    const char* build = std::getenv("TALLYSET_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const fs::path tool = fs::path(build) / "tallyset";
    ASSERT_TRUE(test_support::tmux_installed()) << "tmux is missing (scripts/setup installs it)";
    char dir[] = "/tmp/tallyset-tmux-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const fs::path folder = dir;
    fs::create_directories(folder / "ONE");
    fs::create_directories(folder / "TWO");
    std::ofstream(folder / "ONE/ONE.TXT") << "one\r\n";
    std::ofstream(folder / "TWO/TWO.TXT") << "two\r\n";
    TmuxPane pane{"disks"};
    ASSERT_TRUE(pane.start("cd " + shell_quote(folder.string()) + " && " + shell_quote(tool.string()) +
                           " dos --drive A=ONE --drive A=TWO --drive C=.; sleep 60"));
    ASSERT_TRUE(pane.wait_for_row(0, "C:\\>")) << "no prompt";
    pane.send_keys("'dir a:' Enter");
    ASSERT_TRUE(pane.wait_for_row(9, "C:\\>"));
    EXPECT_EQ(pane.capture()[5].substr(0, 12), "ONE      TXT");
    pane.send_keys("C-F4");
    pane.send_keys("'dir a:' Enter");
    ASSERT_TRUE(pane.wait_for_row(18, "C:\\>"));
    const std::vector<std::string> p = pane.capture();
    EXPECT_EQ(p[9], "C:\\>dir a:");
    EXPECT_EQ(p[14].substr(0, 12), "TWO      TXT");
    pane.stop();
    fs::remove_all(folder);
}

// CTRL-F4 as the terminal sends it (ESC [ 1 ; 5 S) puts the next disk of
// A:'s set in; the line being typed gets nothing from it.
TEST_F(TmuxDos, CtrlF4ChangesTheDiskInA) {
    for (const char* disk : {"DISK1", "DISK2"}) {
        fs::create_directory(folder_ / disk);
        std::ofstream(folder_ / disk / "NOTE.TXT") << "on " << disk << "\r\n";
    }
    fs::create_directory(folder_ / "DISK1" / "SUB");
    ASSERT_TRUE(start(" --drive A=DISK1 --drive A=DISK2"));
    ASSERT_TRUE(pane_.wait_for_row(0, "A:\\>")) << pane_.text();
    pane_.send_keys("'cd sub' Enter");
    ASSERT_TRUE(pane_.wait_for_row(2, "A:\\SUB>")) << pane_.text();
    pane_.send_keys("C-F4 'type \\note.txt' Enter");
    ASSERT_TRUE(pane_.wait_for_row(5, "A:\\>")) << pane_.text();
    pane_.send_keys("C-F4 'type note.txt' Enter");
    ASSERT_TRUE(pane_.wait_for_row(8, "A:\\>")) << pane_.text();
    std::vector<std::string> p = pane_.capture();
    p.resize(9);
    EXPECT_EQ(p, (std::vector<std::string>{"A:\\>cd sub", "", "A:\\SUB>type \\note.txt", "on DISK2", "",
                                           "A:\\>type note.txt", "on DISK1", "", "A:\\>"}));
    pane_.send_keys("exit Enter");
    EXPECT_GE(pane_.wait_for("status=0"), 0) << pane_.text();
}

}  // namespace
