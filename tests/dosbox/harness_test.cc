// `tallyset dosbox` itself, with a small DOS program of the tests (PROBE,
// probe.asm) in place of the kit's programs: keys reach a program as the
// host PC gives them, the end of the keys ends a waiting program with
// CTRL-BREAK, standard output, exit codes and the screen dump come back, and
// keys left in the keyboard buffer are read by DOSBox's own prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/tmux_pane.h"

namespace {

using namespace dosbox_testing;

const std::string no_redirect = "--no-redirect";

struct ProbeCase {
    const char* name;
    std::vector<std::string> options;  // more arguments of `tallyset dosbox`
    std::string actions;               // PROBE's command tail
    std::string keys;
    std::string out;
    int code;
    // Lines of the dump: "row N" for a row's text, or a word ("cursor", "keys").
    std::vector<std::pair<std::string, std::string>> dump;
};

class Probe : public testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DOSBOX();
        ASSERT_TRUE(std::filesystem::exists(build_path("tests/dosbox/PROBE.COM")));
        std::filesystem::copy_file(build_path("tests/dosbox/PROBE.COM"), drive_c / "PROBE.COM");
    }
    TempDir drive_c;
};

TEST_P(Probe, GivesOutputExitCodeAndScreen) {
    const ProbeCase& c = GetParam();
    std::vector<std::string> args = {"--drive", "C=" + drive_c.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-c", "C:\\PROBE " + c.actions});
    const Outcome r = dosbox(args, c.keys);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code);
    for (const auto& [what, want] : c.dump) {
        const std::string got = what.rfind("row ", 0) == 0 ? dump_row(r.dump, std::stoul(what.substr(4)))
                                                           : dump_line(r.dump, what);
        EXPECT_EQ(got, want) << what << " of the dump:\n" << r.dump;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Probe,
    testing::Values(
        ProbeCase{"prints_and_exits_with_its_code", {}, "p9", "", "probe\r\n", 252, {}},
        ProbeCase{"exit_code_zero", {}, "p", "", "probe\r\n", 0, {}},
        ProbeCase{"keys_in_order", {}, "kk", "ab", "[a]\r\n[b]\r\n", 0, {}},
        ProbeCase{"line_feed_is_enter", {}, "l", "hi\n", "hi\r[hi]\r\n", 0, {}},
        ProbeCase{"backspace_in_a_line", {}, "l", "hx\bi\n", "hx\b \bi\r[hi]\r\n", 0, {}},
        ProbeCase{"echoed_key", {}, "ep", "z", "zprobe\r\n", 0, {}},
        ProbeCase{"end_of_keys_breaks_a_wait", {}, "pk", "", "probe\r\n^C\r\n", 255, {}},
        ProbeCase{"end_of_keys_breaks_a_line", {}, "l", "", "^C\r\n", 255, {}},
        // DOSBox's line input ends only on ENTER: the one the feeder gives it
        // to end the line leaves no trace.
        ProbeCase{"end_of_keys_in_a_line", {}, "l", "ab", "ab^C\r\n", 255, {}},
        ProbeCase{"end_of_keys_in_a_line_on_the_screen", {no_redirect}, "l", "ab", "", 255,
                  {{"row 1", "ab^C"}, {"cursor", "2 1"}}},
        ProbeCase{"end_of_keys_breaks_a_poll", {}, "w", "", "^C\r\n", 255, {}},
        ProbeCase{"poll_finds_the_key", {}, "w", "z", "[z]\r\n", 0, {}},
        ProbeCase{"ctrl_break_byte", {}, "kk", "a\x03" "b", "[a]\r\n^C\r\n", 255, {}},
        // A program with its own break handler goes on, with 03h for the key.
        ProbeCase{"break_handler_of_the_program", {}, "hkp", "", "^C\r\n[\x03]\r\nprobe\r\n", 0, {}},
        // One that hands the break on reaches the system's, which ends the program.
        ProbeCase{"break_handed_on", {}, "jkp", "", "^C\r\n", 255, {}},
        // An extended key comes as 00h and its scan code, neither echoed.
        ProbeCase{"extended_key_through_echoed_input", {}, "eep", "\x1b[A", "probe\r\n", 0, {}},
        ProbeCase{"escape_sequences_are_keys", {}, "bbb", "\x1b[A\x1bOP\x1b", "4800\r\n3B00\r\n011B\r\n", 0, {}},
        // Outside DOS the feeder can only do what the BIOS does.
        ProbeCase{"bios_read_after_the_last_key", {}, "b", "", "0000\r\n", 0, {}},
        ProbeCase{"keys_a_program_placed_come_first", {}, "skk", "z", "[G]\r\n[L]\r\n", 0, {{"keys", "1C0D"}}},
        ProbeCase{"memory_left_free", {"--memory", "1000"}, "m", "", "03E8\r\n", 0, {}}),
    test_support::CaseName());

const std::string blank_cells(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "2007";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Screen, Probe,
    testing::Values(
        ProbeCase{"output_stays_on_the_screen",
                  {no_redirect},
                  "p",
                  "",
                  "",
                  0,
                  {{"row 1", "probe"}, {"row 2", ""}, {"cursor", "2 1"}, {"keys", ""}, {"drive", "C:"},
                   {"directory", "\\"}, {"beeps", "?"}}},
        ProbeCase{"video_memory_and_cursor",
                  {no_redirect},
                  "vc",
                  "",
                  "",
                  0,
                  {{"row 3", "    VIDEO"}, {"cursor", "10 20"}}},
        ProbeCase{"keys_left_in_the_buffer", {no_redirect}, "s", "", "", 0, {{"keys", "2247 264C 1C0D"}}},
        // A monochrome adapter: the BIOS writes B000h, and so the dump reads there.
        ProbeCase{"hercules_text", {no_redirect, "--machine", "hercules"}, "p", "", "", 0, {{"row 1", "probe"}}},
        ProbeCase{"cga_has_25_rows", {no_redirect, "--machine", "cga"}, "p", "", "", 0, {{"row 25", ""}}}),
    test_support::CaseName());

TEST(DosboxScreen, RowsAreFollowedByTheirCells) {
    SKIP_WITHOUT_DOSBOX();
    TempDir c;
    std::filesystem::copy_file(build_path("tests/dosbox/PROBE.COM"), c / "PROBE.COM");
    const Outcome r = dosbox({"--drive", "C=" + c.path(), "--no-redirect", "-c", "PROBE v"}, "");
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t at = r.dump.find("attributes\n");
    ASSERT_NE(at, std::string::npos) << r.dump;
    std::vector<std::string> cells;
    std::string rest = r.dump.substr(at + 11);
    for (int row = 0; row < 25; ++row) {
        const size_t nl = rest.find('\n');
        ASSERT_NE(nl, std::string::npos);
        cells.push_back(rest.substr(0, nl));
        rest = rest.substr(nl + 1);
    }
    EXPECT_EQ(cells[2], blank_cells(4) + "561E491E441E451E4F1E" + blank_cells(71));
    EXPECT_EQ(cells[24], blank_cells(80));
    EXPECT_EQ(rest.substr(0, 7), "cursor ");
}

TEST(DosboxSession, CommandsRunInOrderAndTheDirectoryIsDumped) {
    SKIP_WITHOUT_DOSBOX();
    TempDir c;
    std::filesystem::copy_file(build_path("tests/dosbox/PROBE.COM"), c / "PROBE.COM");
    const Outcome r = dosbox({"--drive", "C=" + c.path(), "-c", "MD C:\\SUB", "-c", "CD C:\\SUB", "-c", "C:\\PROBE p7"}, "");
    EXPECT_EQ(r.out, "probe\r\n");
    EXPECT_EQ(r.code, 196);
    EXPECT_EQ(dump_line(r.dump, "directory"), "\\SUB");
    EXPECT_TRUE(std::filesystem::is_directory(c / "SUB"));
}

// Keys left in the keyboard buffer are typed at DOSBox's prompt after the
// command; the keys of standard input that the command did not take follow.
TEST(DosboxSession, PromptReadsTheKeysLeftBehind) {
    SKIP_WITHOUT_DOSBOX();
    TempDir c;
    std::filesystem::copy_file(build_path("tests/dosbox/PROBE.COM"), c / "PROBE.COM");
    std::filesystem::copy_file(build_path("tests/dosbox/GETLINE.COM"), c / "GL.COM");
    const Outcome r = dosbox({"--drive", "C=" + c.path(), "-c", "PROBE s"}, "typed later\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(c / "LINE.TXT"), "typed later");
}

// A batch file would take "%" for the start of a variable.
TEST(DosboxSession, PercentSignsReachTheCommand) {
    SKIP_WITHOUT_DOSBOX();
    TempDir c;
    const Outcome r = dosbox({"--drive", "C=" + c.path(), "-c", "ECHO 100% done"}, "");
    EXPECT_EQ(r.out, "100% done\r\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

// On a terminal the command's output is shown as DOS shows it, glyph for
// glyph: an escape code in a file that a program types out does not act on
// the terminal (here it would have turned the text red and cleared the pane).
TEST(DosboxSession, OutputOnATerminalIsShownNotObeyed) {
    SKIP_WITHOUT_DOSBOX();
    if (!test_support::tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    TempDir c;
    write_file(c / "T.TXT", "a\x1b[31mred\x1b[2J\xb3z\r\n");
    test_support::TmuxPane pane("dosbox-terminal");
    ASSERT_TRUE(pane.start(test_support::shell_quote(build_path("tallyset")) + " dosbox --headless --drive C=" +
                           test_support::shell_quote(c.path()) + " -c 'TYPE C:\\T.TXT' </dev/null; sleep 60"));
    EXPECT_GE(pane.wait_for("a\u2190[31mred\u2190[2J\u2502z"), 0) << pane.text();
}

TEST(DosboxSession, MoreKeysThanTheFeederHoldsAreRefused) {
    SKIP_WITHOUT_DOSBOX();
    TempDir c;
    const Outcome r = dosbox({"--drive", "C=" + c.path(), "-c", "ECHO x"}, std::string(16385, 'k'));
    EXPECT_EQ(r.code, 125);
    EXPECT_EQ(r.err, "tallyset dosbox: at most 16384 keystrokes fit the key feeder\n");
}

TEST(DosboxSession, FloppyImageDrive) {
    SKIP_WITHOUT_DOSBOX();
    ASSERT_TRUE(on_path("mformat") && on_path("mcopy")) << "mtools is needed (scripts/setup installs it)";
    TempDir d;
    const std::string image = d / "DISK.IMG";
    ASSERT_EQ(std::system(("mformat -C -f 1440 -i '" + image + "' :: && mcopy -i '" + image + "' '" +
                           build_path("tests/dosbox/PROBE.COM") + "' ::PROBE.COM")
                              .c_str()),
              0);
    const Outcome r = dosbox({"--drive", "A=" + image, "-c", "A:", "-c", "PROBE p1"}, "");
    EXPECT_EQ(r.out, "probe\r\n");
    EXPECT_EQ(r.code, 28);
    EXPECT_EQ(dump_line(r.dump, "drive"), "A:");
}

TEST(DosboxOptions, BadArgumentsAreUsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drive", "Z=/tmp"}, {"--drive", "C"}, {"--machine", "vga"},
          {"--memory", "x"}, {"--free-space", "A=1"}, {"--frobnicate"}}) {
        TempDir io;
        std::vector<std::string> argv = {build_path("tallyset"), "dosbox", "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        const e2e::Outcome o = e2e::run(argv, io.path(), {"PATH=/usr/bin:/bin"}, "");
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_EQ(o.err.rfind("tallyset dosbox: ", 0), 0u) << o.err;
    }
}

}  // namespace
