// INSTALL on a real terminal, as a person runs it: tmux shows `tallyset dos`
// in an 80x25 pane with the distribution disk as A: and an empty C:, the
// installer is started at the prompt, its screen is captured, ENTER and Y are
// typed, and the keystrokes INSTALL leaves behind are seen typed into the
// prompt. The installed files are compared byte for byte.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/program_runner.h"
#include "tests/support/archive_builder.h"
#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using installer_testing::build_dir;
using installer_testing::read_file;
using installer_testing::run_program;
using installer_testing::temp_folder;
using installer_testing::write_file;
using test_support::ArchiveBuilder;
using test_support::shell_quote;
using test_support::TmuxPane;

const std::string readme = "SCRIBTEK\r\nA demo product.\r\n";
const std::string data(3000, 'D');

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class TmuxInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (build_dir().empty()) GTEST_SKIP() << "TALLYSET_BUILD_DIR is not set";
        const std::string tool = build_dir() + "/tallyset";
        ASSERT_TRUE(fs::exists(tool)) << tool;
        ASSERT_TRUE(fs::exists(build_dir() + "/INSTALL.COM"));
        ASSERT_TRUE(test_support::tmux_installed()) << "tmux is missing (scripts/setup installs it)";
        dir_ = temp_folder();
        dist_ = dir_ + "/dist";
        disk_c_ = dir_ + "/c";
        fs::create_directories(dist_);
        fs::create_directories(disk_c_);
        fs::copy_file(build_dir() + "/INSTALL.COM", dist_ + "/INSTALL.COM");
        write_file(dir_ + "/archive",
                   ArchiveBuilder().stored("READ.ME", readme).stored("DATA.BIN", data).end_marker().closing().bytes());
        auto made = run_program(tool, {"sfx", dir_ + "/archive", "-o", dist_ + "/SCRIBX.EXE"}, dir_, "");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto set = run_program(tool,
                               {"settings", dist_ + "/INSTALL.COM", "--set", "default_target=C:\\PRODUCT",
                                "keystroke_text=TYPE READ.ME", "execute_keys=Y"},
                               dir_, "");
        ASSERT_EQ(set.exit_code, 0) << set.err;

        const std::string inner = "cd " + shell_quote(dist_) + " && " + shell_quote(tool) + " dos --drive " +
                                  shell_quote("A=" + dist_) + " --drive " + shell_quote("C=" + disk_c_) +
                                  " -c 'A:\\INSTALL'; echo status=$?; sleep 60";
        ASSERT_TRUE(pane_.start(inner));
    }

    std::string dir_, dist_, disk_c_;
    TmuxPane pane_{"install"};
};

TEST_F(TmuxInstall, PersonAcceptsTheDefaultAndTheKeysAreTypedIntoThePrompt) {
    ASSERT_EQ(pane_.wait_for(" PRESS ENTER to ACCEPT: C:\\PRODUCT"), 10)
        << "no target prompt on row 11:\n" << pane_.text();
    // The fill shows character 255 as a no-break space at the start of each
    // untouched row; the box is drawn with the code page 437 line glyphs.
    const std::string fill = "\xC2\xA0";
    std::vector<std::string> top = pane_.capture();
    top.resize(11);
    EXPECT_EQ(top, (std::vector<std::string>{
                       fill, " TALLYSET v1.6c", fill, fill, fill + "┌" + repeat("─", 60) + "┐",
                       fill + "│ Press ENTER to install program.  Use ARROW KEYS to edit.   │",
                       fill + "│ Press CTRL-BREAK to CANCEL.  Subdirectory will be created. │",
                       fill + "└" + repeat("─", 60) + "┘", fill, fill, " PRESS ENTER to ACCEPT: C:\\PRODUCT"}));
    EXPECT_EQ(pane_.format("#{cursor_y} #{cursor_x}"), "10 34");
    // The box in the highlight attribute 15 (bright white), the rest in 7.
    const std::vector<std::string> coloured = pane_.capture(true);
    EXPECT_NE(coloured[4].find("\x1b[97m┌"), std::string::npos) << coloured[4];

    pane_.send_keys("Enter");
    ASSERT_EQ(pane_.wait_for(" IS THIS CORRECT?  <Y/N> - C:\\PRODUCT"), 11);
    pane_.send_keys("y");
    // The keys INSTALL left, with their carriage return, run at the prompt
    // of the target directory.
    const int typed = pane_.wait_for("C:\\PRODUCT>TYPE READ.ME");
    ASSERT_GE(typed, 0) << "the keystrokes were not typed into the prompt:\n" << pane_.text();
    ASSERT_GE(pane_.wait_for("A demo product."), typed);
    const std::vector<std::string> p = pane_.capture();
    ASSERT_GE(typed, 6);
    EXPECT_EQ(p[static_cast<size_t>(typed) - 6], "Installation Completed!");
    EXPECT_EQ(p[static_cast<size_t>(typed) - 4], " Type SCRIBTEK (and press ENTER) to start...");
    EXPECT_EQ(read_file(disk_c_ + "/PRODUCT/READ.ME"), readme);
    EXPECT_EQ(read_file(disk_c_ + "/PRODUCT/DATA.BIN"), data);

    pane_.send_keys("exit Enter");
    EXPECT_GE(pane_.wait_for("status=0"), 0);
}

}  // namespace
