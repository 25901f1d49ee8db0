// INSTALL.COM on the host PC, headless: keys on standard input, the screen
// read back from the dump that TALLYSET_SCREEN asks for. Drive A: is the
// distribution folder, C: the target disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/installer/program_runner.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"

namespace {

using installer_testing::build_dir;
using installer_testing::read_file;
using installer_testing::run_program;
using installer_testing::temp_folder;

// One dump in parsed form. The values after the labels stay text, so a test compares them exactly
// as the program wrote them, such as "14 1" for the cursor.
struct Dump {
    std::vector<std::string> rows;  // UTF-8, trailing spaces removed
    std::vector<std::string> cells;  // 160 hex digits per row
    std::string cursor, keys, drive, directory, beeps;
};

// Known labels are tested first, and a line that matches none is a row of the screen. The
// "attributes" line is the switch: such lines go to rows before it and to cells after it.
Dump parse(const std::string& text) {
    Dump d;
    std::istringstream in(text);
    std::string line;
    bool cells = false;
    while (std::getline(in, line)) {
        if (line == "attributes") {
            cells = true;
        } else if (line.rfind("cursor ", 0) == 0) {
            d.cursor = line.substr(7);
        } else if (line.rfind("keys", 0) == 0) {
            // An empty keyboard buffer is dumped as "keys" alone. That is four characters, and
            // substr(5) on it would throw, so the length is checked first.
            d.keys = line.size() > 4 ? line.substr(5) : "";
        } else if (line.rfind("drive ", 0) == 0) {
            d.drive = line.substr(6);
        } else if (line.rfind("directory ", 0) == 0) {
            d.directory = line.substr(10);
        } else if (line.rfind("beeps ", 0) == 0) {
            d.beeps = line.substr(6);
        } else {
            (cells ? d.cells : d.rows).push_back(line);
        }
    }
    return d;
}

// Hex cells of a row: one character and attribute per cell.
std::string cells(const std::string& chars, uint8_t attribute) {
    std::string s;
    char hex[8];
    for (char c : chars) {
        // The cast keeps a character above 7F from being sign-extended where char is signed:
        // "\xFF" with attribute 7 must give "FF07", not a run of F digits.
        std::snprintf(hex, sizeof hex, "%02X%02X", static_cast<uint8_t>(c), attribute);
        s += hex;
    }
    return s;
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each test gets its own temporary folder, with one subfolder for drive A: and one for C:, so that
// nothing carries over from one test to another.
class Headless : public testing::Test {
protected:
    std::string dir, dist, disk_c;
    std::vector<std::string> env;

    void SetUp() override {
        // Without a build folder there is nothing to run and the test is skipped. A build folder
        // that lacks INSTALL.COM is a failure.
        if (build_dir().empty()) GTEST_SKIP() << "TALLYSET_BUILD_DIR is not set";
        ASSERT_TRUE(std::filesystem::exists(build_dir() + "/INSTALL.COM"));
        dir = temp_folder();
        dist = dir + "/dist";
        disk_c = dir + "/c";
        std::filesystem::create_directories(dist);
        std::filesystem::create_directories(disk_c);
        // The tests run and configure this copy, so the built program keeps its default settings
        // for the other tests.
        std::filesystem::copy_file(build_dir() + "/INSTALL.COM", dist + "/INSTALL.COM");
        env = {"TALLYSET_DRIVES=A=" + dist + ";C=" + disk_c, "TALLYSET_SCREEN=" + dir + "/screen"};
    }
    // Writes "name=value" settings into the copy of INSTALL.COM by running the tallyset tool on
    // it. It has to come before run(), which starts that same copy. A failed ASSERT leaves only
    // this helper, not the calling test.
    void settings(const std::vector<std::string>& assignments) {
        std::vector<std::string> args = {"settings", dist + "/INSTALL.COM", "--set"};
        args.insert(args.end(), assignments.begin(), assignments.end());
        auto r = run_program(build_dir() + "/tallyset", args, dir, "");
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Plays the keys to INSTALL.COM and returns the screen it left. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    Dump run(const std::string& keys, int want_exit = 0) {
        auto r = run_program(dist + "/INSTALL.COM", {}, dist, keys, env);
        EXPECT_EQ(r.exit_code, want_exit) << r.err;
        Dump d = parse(read_file(dir + "/screen"));
        EXPECT_GE(d.rows.size(), 25u) << "no screen dump";
        // A short or missing dump has already failed the test. Padding to 25 rows keeps the row
        // accesses that follow within the vector. The cells are not padded, so tests check their
        // size themselves.
        d.rows.resize(std::max<size_t>(d.rows.size(), 25));
        return d;
    }
    // Rows from..to (1-based) as one text, for failure messages and checks.
    static std::vector<std::string> rows(const Dump& d, size_t from, size_t to) {
        // Both ends are included: rows(d, 12, 14) takes the indexes 11, 12 and 13. The vector must
        // hold at least "to" rows.
        return std::vector<std::string>(d.rows.begin() + static_cast<long>(from - 1),
                                        d.rows.begin() + static_cast<long>(to));
    }
    // Even an empty subdirectory makes the disk count as not empty, so this also proves that no
    // directory was created.
    bool target_disk_empty() const { return std::filesystem::is_empty(disk_c); }
};

// The line character takes several bytes in UTF-8, so it is repeated as a string. The hex cells
// use the single byte C4 for the same line.
const std::string h60 = repeat("─", 60);

TEST_F(Headless, ScreenRowsOneToElevenWithAttributes) {
    // ENTER accepts the proposed directory and N declines it at the question, so the screen is
    // complete and nothing gets installed.
    Dump d = run("\rN");
    EXPECT_EQ(rows(d, 1, 11),
              (std::vector<std::string>{"", " TALLYSET v1.6c", "", "", " ┌" + h60 + "┐",
                                        " │ Press ENTER to install program.  Use ARROW KEYS to edit.   │",
                                        " │ Press CTRL-BREAK to CANCEL.  Subdirectory will be created. │",
                                        " └" + h60 + "┘", "", "", " PRESS ENTER to ACCEPT: C:\\SCRIBX"}));
    ASSERT_GE(d.cells.size(), 11u);
    // An untouched row: FF in the first column, then 79 spaces, 80 cells of four hex digits each.
    // Its text is empty, so only the cells tell FF from a space.
    std::string fill = cells("\xFF", 7) + repeat(cells(" ", 7), 79);
    EXPECT_EQ(d.cells[0], fill);
    // The title starts with a real space instead of FF. Its 15 characters and 65 spaces fill the
    // 80 columns.
    EXPECT_EQ(d.cells[1], cells(" TALLYSET v1.6c", 7) + repeat(cells(" ", 7), 65));
    EXPECT_EQ(d.cells[2], fill);
    EXPECT_EQ(d.cells[3], fill);
    // One cell at the left and a box of 62 leave 17 columns. The box has attribute 15, while the
    // cells on both sides keep 7.
    std::string tail = repeat(cells(" ", 7), 17);
    EXPECT_EQ(d.cells[4], cells("\xFF", 7) + cells("\xDA" + std::string(60, '\xC4') + "\xBF", 15) + tail);
    EXPECT_EQ(d.cells[5], cells("\xFF", 7) +
                              cells("\xB3 Press ENTER to install program.  Use ARROW KEYS to edit.   \xB3", 15) +
                              tail);
    EXPECT_EQ(d.cells[6], cells("\xFF", 7) +
                              cells("\xB3 Press CTRL-BREAK to CANCEL.  Subdirectory will be created. \xB3", 15) +
                              tail);
    EXPECT_EQ(d.cells[7], cells("\xFF", 7) + cells("\xC0" + std::string(60, '\xC4') + "\xD9", 15) + tail);
    EXPECT_EQ(d.cells[8], fill);
    EXPECT_EQ(d.cells[9], fill);
    EXPECT_EQ(d.cells[10], cells(" PRESS ENTER to ACCEPT: C:\\SCRIBX", 7) + repeat(cells(" ", 7), 47));
    // The answer key itself does not appear after the question.
    EXPECT_EQ(rows(d, 12, 14), (std::vector<std::string>{" IS THIS CORRECT?  <Y/N> - C:\\SCRIBX", "", ""}));
    EXPECT_EQ(d.cursor, "14 1");
    EXPECT_TRUE(target_disk_empty());
}

TEST_F(Headless, BackgroundAttributeColoursTheWholeScreen) {
    // 23 is 17 in hex, the attribute expected below.
    settings({"background_attribute=23", "highlight_attribute=256"});
    Dump d = run("\rN");
    ASSERT_GE(d.cells.size(), 25u);
    // The last row holds no text, so it shows that the colour reaches the bottom of the screen.
    EXPECT_EQ(d.cells[24], cells("\xFF", 0x17) + repeat(cells(" ", 0x17), 79));
    // 256: not zero in 16 bits, attribute 0 (black on black) in 8.
    EXPECT_EQ(d.cells[4].substr(4, 4), "DA00");
}

// One way to end without installing: the keys typed, extra environment entries, and the rows that
// must then be on the screen.
struct Failure {
    const char* name;
    std::string keys;
    std::vector<std::string> env;
    std::vector<std::string> rows;  // from row 12 on
};

// Headless is already a testing::Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class HeadlessFailure : public Headless, public testing::WithParamInterface<Failure> {};

// Nine backspaces remove the nine characters of the proposed C:\SCRIBX, so a case types its target
// into an empty field.
const std::string erase = std::string(9, '\b');
const std::string disk_error = " ERROR!  Disk invalid or requires 400000 bytes to install!";

TEST_P(HeadlessFailure, ShowsItsRowAndCreatesNothing) {
    for (const std::string& e : GetParam().env) env.push_back(e);
    // A canceled installation still ends with exit code 0, the default that run() expects.
    Dump d = run(GetParam().keys);
    EXPECT_EQ(rows(d, 12, 11 + GetParam().rows.size()), GetParam().rows);
    // The index 11 + n is the row just after the n expected ones, so further output there fails
    // the test.
    EXPECT_EQ(d.rows[11 + GetParam().rows.size()], "");
    EXPECT_TRUE(target_disk_empty());
    EXPECT_EQ(d.keys, "");
}

// The first four targets are refused before the question is asked. N, ENTER and x all decline. An
// unknown drive, a drive that is not ready and 399999 free bytes, one too few, share one message.
// A missing parent passes the disk check and fails only when the directory is created.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeadlessFailure,
    testing::Values(
        Failure{"drive_only", erase + "C:\r", {}, {" ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR"}},
        Failure{"empty", erase + "\r", {}, {" ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR"}},
        Failure{"name", erase + "DIR\r", {}, {" ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR"}},
        Failure{"space_setup", erase + " setup\r", {}, {" ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR"}},
        Failure{"answer_n", "\rN", {}, {" IS THIS CORRECT?  <Y/N> - C:\\SCRIBX", ""}},
        Failure{"answer_enter", "\r\r", {}, {" IS THIS CORRECT?  <Y/N> - C:\\SCRIBX", ""}},
        Failure{"answer_x", "\rx", {}, {" IS THIS CORRECT?  <Y/N> - C:\\SCRIBX", ""}},
        Failure{"invalid_drive", erase + "Q:\\X\rY", {},
                {" IS THIS CORRECT?  <Y/N> - Q:\\X", "", "Installation Canceled!", "", disk_error}},
        Failure{"not_ready", erase + "C:\\X\rY", {"TALLYSET_NOT_READY=C"},
                {" IS THIS CORRECT?  <Y/N> - C:\\X", "", "Installation Canceled!", "", disk_error}},
        Failure{"too_little_space", "\ry", {"TALLYSET_FREE_SPACE=C=399999"},
                {" IS THIS CORRECT?  <Y/N> - C:\\SCRIBX", "", "Installation Canceled!", "", disk_error}},
        Failure{"missing_parent", erase + "c:\\no\\such\rY", {},
                {" IS THIS CORRECT?  <Y/N> - C:\\NO\\SUCH", "", "", "Installation Canceled!", "",
                 " ERROR!  Cannot create directory C:\\NO\\SUCH!"}}),
    test_support::CaseName());

// DOS keeps at most 63 characters of a current directory: a target of 74
// bytes is created below existing parents, but it cannot be made current for
// the archive, and the line says so instead of "Cannot create".
TEST_F(Headless, TargetThatCannotBeMadeCurrentCancelsBeforeAnyDisk) {
    // Without the drive and the first backslash the parents take 62 characters, which still fits
    // in 63. The eighth name makes it 71.
    std::string parents = "/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG";
    std::filesystem::create_directories(disk_c + parents);
    std::string target = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";
    Dump d = run(erase + target + "\rY");
    // The long lines wrap: the screen read as one text, row after row.
    std::string screen;
    // The dump drops trailing spaces, so each row is filled up to 80 again before joining. The
    // question takes 27 characters and the target 74, so it runs on into the next row. The min
    // keeps the subtraction from wrapping for the box rows, which have more than 80 bytes in
    // UTF-8.
    for (const std::string& row : d.rows) screen += row + std::string(80 - std::min<size_t>(80, row.size()), ' ');
    EXPECT_NE(screen.find(" IS THIS CORRECT?  <Y/N> - " + target), std::string::npos) << screen;
    EXPECT_NE(screen.find("Installation Canceled!"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" ERROR!  Cannot change to directory " + target + "!"), std::string::npos) << screen;
    // is_empty throws if the directory does not exist, so this proves both that it was created and
    // that nothing was put in it.
    EXPECT_TRUE(std::filesystem::is_empty(disk_c + parents + "/HHHHHHHH"));
}

TEST_F(Headless, LowerCaseTargetIsCreatedUpperCased) {
    // With an empty archive name the files are copied, so no archive is needed on the distribution
    // disk.
    settings({"archive_name=", "exit_in_target=Y"});
    Dump d = run(erase + "c:\\scribx\rY");
    EXPECT_EQ(d.rows[11], " IS THIS CORRECT?  <Y/N> - C:\\SCRIBX");
    EXPECT_TRUE(std::filesystem::is_directory(disk_c + "/SCRIBX"));
}

TEST_F(Headless, ExecuteKeysWithEmptyKeystrokesLeavesALoneCarriageReturn) {
    settings({"archive_name=", "execute_keys=Y", "space_needed="});
    // With no free space at all, the run gets through only because the empty space_needed asks for
    // none.
    env.push_back("TALLYSET_FREE_SPACE=C=0");
    Dump d = run("\rY");
    EXPECT_EQ(d.keys, "000D");
}

TEST_F(Headless, KeystrokesAreLeftInTheBuffer) {
    settings({"archive_name=", "keystroke_text=dir", "execute_keys=Y"});
    Dump d = run("\rY");
    // One word per key, the character in its low byte: "dir" arrives as D, I, R in upper case,
    // followed by ENTER.
    EXPECT_EQ(d.keys, "0044 0049 0052 000D");
}

TEST_F(Headless, SetupRefusesARecordThatDoesNotFitTheSlot) {
    // 121 bytes of message, nine empty fields and ten separators: 131 bytes.
    std::string keys = erase + "SETUP\r" + std::string(121, 'm') + "\r" + std::string(9, '\r');
    std::string before = read_file(dist + "/INSTALL.COM");
    Dump d = run(keys);
    // Compared with == inside EXPECT_TRUE, so that a failure does not print the whole binary file.
    EXPECT_TRUE(read_file(dist + "/INSTALL.COM") == before) << "the installer file changed";
    size_t at = 0;
    while (at < d.rows.size() && d.rows[at] != "Installation Canceled!") ++at;
    // Also catches a search that found nothing, where "at" equals the number of rows.
    ASSERT_LT(at + 2, d.rows.size());
    EXPECT_EQ(d.rows[at + 2], " ERROR!  Settings need 131 bytes; the record slot holds 130!");
}

}  // namespace
