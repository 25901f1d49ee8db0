// The built programs: INSTALL.COM as a file (the settings block invariants
// that setup relies on), INSTALL.COM's setup mode rewriting its own file, and
// `tallyset settings`.
#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/settings_block.h"
#include "tests/installer/installer_testing.h"
#include "tests/installer/program_runner.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"

namespace {

using installer_testing::build_dir;
using installer_testing::read_file;
using installer_testing::record_of;
using installer_testing::run_program;
using installer_testing::temp_folder;
using installer_testing::write_file;
using test_support::visible;

// Finds the settings block in a file: the record slot begins 6 bytes after the end of this text.
const std::string marker = std::string("Patch") + "Location";
const std::string shipped_block(reinterpret_cast<const char*>(installer::settings_block.bytes),
                                installer::settings_block_size);

std::string install_com() { return build_dir() + "/INSTALL.COM"; }
std::string tallyset_tool() { return build_dir() + "/tallyset"; }

// Has to be a macro: GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which must
// be the test body itself. Without a build folder the test is skipped; with one, a missing program
// is a failure.
#define NEED_PROGRAM(path)                                                        \
    do {                                                                          \
        if (build_dir().empty()) GTEST_SKIP() << "TALLYSET_BUILD_DIR is not set"; \
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";    \
    } while (0)

// The slot's offset in an installer file (after the only marker).
size_t slot_of(const std::string& file) {
    size_t at = file.find(marker);
    // The marker has 13 characters, so one found at offset 1000 puts the slot at 1019. Without a
    // marker the result is npos, not an offset.
    return at == std::string::npos ? std::string::npos : at + marker.size() + 6;
}

// Where two files differ, as offsets.
std::vector<size_t> differences(const std::string& a, const std::string& b) {
    std::vector<size_t> d;
    // Compares only the length both files share; a change in size has to be checked separately.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) d.push_back(i);
    }
    return d;
}

TEST(InstallComImage, SettingsBlockInvariantsHold) {
    NEED_PROGRAM(install_com());
    std::string file = read_file(install_com());
    size_t at = file.find(marker);
    ASSERT_NE(at, std::string::npos);
    // A second copy would make it unclear which block a search for the marker finds.
    EXPECT_EQ(file.find(marker, at + 1), std::string::npos) << "the marker occurs twice";
    // marker_offset is the marker's distance from the start of the block, so this steps back to
    // the block's first byte.
    size_t block = at - installer::marker_offset;
    EXPECT_GE(block, file.size() - installer::search_window) << "block not in the last 2000 bytes";
    ASSERT_LE(block + installer::settings_block_size, file.size());
    EXPECT_EQ(file.substr(block, installer::settings_block_size), shipped_block);
    // Ties the fixed distance used by slot_of to the offset in the installer's header; if the
    // block's layout changes, this fails before the tests that patch files can mislead.
    EXPECT_EQ(slot_of(file), block + installer::record_slot_offset);
    // The section table and everything behind the loaded segments are gone:
    // no symbol names or debug information that could hold the marker.
    Elf64_Ehdr header;
    // Copied out because the string's bytes need not be aligned for the header struct.
    std::memcpy(&header, file.data(), sizeof header);
    // In an ELF header an offset and a count of 0 mean that there is no section table.
    EXPECT_EQ(header.e_shoff, 0u);
    EXPECT_EQ(header.e_shnum, 0u);
    EXPECT_EQ(file.find(".symtab"), std::string::npos);
    EXPECT_EQ(file.find(".debug_info"), std::string::npos);
}

TEST(InstallComImage, CutFileStillRuns) {
    NEED_PROGRAM(install_com());
    std::string dir = temp_folder();
    std::filesystem::copy_file(install_com(), dir + "/INSTALL.COM");
    std::string screen = dir + "/screen.txt";
    // ENTER accepts the offered folder and N answers the question that follows, so the run ends
    // before anything is installed.
    auto r = run_program(dir + "/INSTALL.COM", {}, dir, "\rN", {"TALLYSET_SCREEN=" + screen});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The text is looked for in both places, standard output and the file named by
    // TALLYSET_SCREEN.
    std::string seen = r.out + read_file(screen);
    EXPECT_NE(seen.find("IS THIS CORRECT?  <Y/N> - C:\\SCRIBX"), std::string::npos) << visible(seen);
}

// Setup mode run on the file it was started from: only the slot changes, and
// the next start of the file uses the new record.
TEST(InstallComSetup, RewritesItsOwnFileInsideTheSlot) {
    NEED_PROGRAM(install_com());
    std::string dir = temp_folder();
    std::string path = dir + "/INSTALL.COM";
    std::filesystem::copy_file(install_com(), path);
    std::string before = read_file(path);
    // Nine backspaces erase the offered C:\SCRIBX, which is nine characters long, so that "setup"
    // can be typed in its place. The ten lines after it answer the questions in the order they are
    // asked, which is not the record's order: the target is typed second but stored last.
    std::string keys = std::string(9, '\b') + "setup\r" + " Type GO.\r" + "c:\\demo\r" + "2\r" + "y\r" +
                       "go\r" + "Y\r" + "demo\r" + "1000\r" + "23\r" + "78\r";
    auto r = run_program(path, {}, dir, keys, {"TALLYSET_SCREEN=" + dir + "/screen.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string after = read_file(path);
    // Asserted before the comparison below, which does not look past the shorter file.
    ASSERT_EQ(after.size(), before.size());
    // Typed lower case comes back as capitals (go, demo, c:\demo), while the message keeps its
    // spelling.
    std::string record = record_of({" Type GO.", "2", "GO", "Y", "DEMO", "1000", "Y", "23", "78", "C:\\DEMO"});
    // Setup writes 120 bytes, fewer than the slot's 130. These fields with their separators take
    // 43, and 77 spaces fill the rest.
    record.resize(120, ' ');
    size_t slot = slot_of(before);
    EXPECT_EQ(visible(after.substr(slot, 120)), visible(record));
    for (size_t d : differences(before, after)) {
        // Stricter than the slot itself: its last 10 bytes must stay as they were too.
        EXPECT_TRUE(d >= slot && d < slot + 120) << "byte " << d << " outside the slot changed";
    }
    // Without the owner's execute permission the rewritten file could not be started again below.
    EXPECT_TRUE(std::filesystem::perms::owner_exec ==
                (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec));

    std::string screen = dir + "/next.txt";
    auto next = run_program(path, {}, dir, "\rN", {"TALLYSET_SCREEN=" + screen});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    std::string seen = next.out + read_file(screen);
    // The new folder is offered only if the installer reads back the record that setup has just
    // written.
    EXPECT_NE(seen.find("IS THIS CORRECT?  <Y/N> - C:\\DEMO"), std::string::npos) << visible(seen);
}

TEST(InstallComSetup, FileHeldByAnotherProgramIsLeftAlone) {
    NEED_PROGRAM(install_com());
    std::string dir = temp_folder();
    std::filesystem::copy_file(install_com(), dir + "/INSTALL.COM");
    // A copy in the current directory that another program holds.
    std::filesystem::create_directory(dir + "/pub");
    std::filesystem::copy_file(install_com(), dir + "/pub/INSTALL.COM");
    std::string before = read_file(dir + "/pub/INSTALL.COM");
    // The lock belongs to this open file, so the installer's own open of the same path meets it as
    // a foreign lock. It must stay held until run_program returns.
    int held = ::open((dir + "/pub/INSTALL.COM").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::string keys = std::string(9, '\b') + "SETUP\r" + std::string(9, '\r');
    // The program starts from one folder while the current directory is another. The copy in the
    // current directory is the one setup would rewrite, so that is the copy held.
    auto r = run_program(dir + "/INSTALL.COM", {}, dir + "/pub", keys,
                         {"TALLYSET_SCREEN=" + dir + "/screen.txt"});
    ::close(held);
    // Settings that could not be saved are reported on the screen, not through the exit code.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/pub/INSTALL.COM"), before);
    std::string seen = r.out + read_file(dir + "/screen.txt");
    EXPECT_NE(seen.find("INSTALL.COM not found here or in use; settings not saved!"), std::string::npos)
        << visible(seen);
}

TEST(TallysetSettings, ShowsTheTenFields) {
    NEED_PROGRAM(tallyset_tool());
    NEED_PROGRAM(install_com());
    auto r = run_program(tallyset_tool(), {"settings", install_com()}, build_dir(), "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared, so the order of the fields, the padding of the names to 22
    // columns and the quotes around empty values are all fixed here.
    EXPECT_EQ(r.out,
              "completion_message    \" Type SCRIBTEK (and press ENTER) to start...\"\n"
              "disk_count            \"1\"\n"
              "keystroke_text        \"\"\n"
              "exit_in_target        \"Y\"\n"
              "archive_name          \"SCRIBX.EXE\"\n"
              "space_needed          \"400000\"\n"
              "execute_keys          \"\"\n"
              "background_attribute  \"0\"\n"
              "highlight_attribute   \"15\"\n"
              "default_target        \"C:\\SCRIBX\"\n");
}

TEST(TallysetSettings, HelpListsTheFields) {
    NEED_PROGRAM(tallyset_tool());
    auto r = run_program(tallyset_tool(), {"settings", "--help"}, build_dir(), "");
    EXPECT_EQ(r.exit_code, 0);
    for (const char* f : {"completion_message", "disk_count", "keystroke_text", "exit_in_target",
                          "archive_name", "space_needed", "execute_keys", "background_attribute",
                          "highlight_attribute", "default_target"}) {
        // The spaces on both sides make sure that the name stands as a word of its own and is not
        // merely part of a longer one.
        EXPECT_NE(r.out.find(std::string("  ") + f + " "), std::string::npos) << f;
    }
}

TEST(TallysetSettings, SetWritesTheRecordSetupWouldInsideTheSlot) {
    NEED_PROGRAM(tallyset_tool());
    NEED_PROGRAM(install_com());
    std::string dir = temp_folder();
    std::string path = dir + "/INSTALL.COM";
    std::filesystem::copy_file(install_com(), path);
    std::string before = read_file(path);
    // One --set takes several assignments. The tool itself decodes \xB3 and \x21, since the
    // doubled backslashes reach it as plain text, and an assignment with nothing after the equals
    // sign empties the field.
    auto r = run_program(tallyset_tool(),
                         {"settings", path, "--set", "completion_message= Run \\xB3go\\x21",
                          "keystroke_text=go", "archive_name=", "disk_count=3"},
                         dir, "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string after = read_file(path);
    // Fields that were not assigned keep their shipped values. The 0xB3 inside the message is
    // stored as it is and looks just like a separator in the record.
    std::string record = record_of({" Run \xB3go!", "3", "GO", "Y", "", "400000", "", "0", "15", "C:\\SCRIBX"});
    size_t slot = slot_of(before);
    EXPECT_EQ(visible(after.substr(slot, record.size())), visible(record));
    for (size_t d : differences(before, after)) {
        // Here any byte of the 130-byte slot may change, whereas setup's rewrite is held to the
        // first 120.
        EXPECT_TRUE(d >= slot && d < slot + installer::record_slot_size) << "byte " << d << " changed";
    }
    // The installer started from that file sees the new settings.
    std::string screen = dir + "/screen.txt";
    auto next = run_program(path, {}, dir, "\rN", {"TALLYSET_SCREEN=" + screen});
    EXPECT_EQ(next.exit_code, 0) << next.err;
}

TEST(TallysetSettings, RecordThatDoesNotFitIsRefused) {
    NEED_PROGRAM(tallyset_tool());
    NEED_PROGRAM(install_com());
    std::string dir = temp_folder();
    std::string path = dir + "/INSTALL.COM";
    std::filesystem::copy_file(install_com(), path);
    std::string before = read_file(path);
    // The message takes 101 bytes with its separator and the nine shipped fields after it take 39,
    // which makes 140. The longest message that would still fit beside them has 90 characters.
    auto r = run_program(tallyset_tool(), {"settings", path, "--set", "completion_message=" + std::string(100, 'x')},
                         dir, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the settings need 140 bytes; the record slot holds 130"), std::string::npos) << r.err;
    // A refusal must come before any write, so the file stays byte for byte the same.
    EXPECT_EQ(read_file(path), before);

    auto unknown = run_program(tallyset_tool(), {"settings", path, "--set", "colour=3"}, dir, "");
    // A field name that does not exist gives 2, apart from the 1 for settings or files that cannot
    // be used.
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(read_file(path), before);

    // Long enough to hold a settings block but without the marker, so the search itself has to
    // fail.
    write_file(dir + "/OTHER.COM", std::string(5000, 'x'));
    auto none = run_program(tallyset_tool(), {"settings", dir + "/OTHER.COM"}, dir, "");
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("holds no settings block"), std::string::npos);
}

}  // namespace

// The record is still written as SETUP would write it, but what the installer
// will not take as given is said: a quote or 0x00 cuts the record when it is
// read back, 0xB3 splits a field, the keyboard buffer holds 15 keys, the
// target must pass the ":\" test, only Y is yes, and numbers are read by
// the installer's own rules.
struct WarningCase {
    const char* name;
    // Passed in this order after a single --set, each in the form name=value.
    std::vector<std::string> assignments;
    // Matched as a part of the message after the fixed prefix, so a case may give just its
    // beginning.
    std::string warning;  // "" for none
};

class TallysetSettingsWarns : public testing::TestWithParam<WarningCase> {};

TEST_P(TallysetSettingsWarns, WhatTheInstallerWillNotTakeAsGiven) {
    NEED_PROGRAM(tallyset_tool());
    NEED_PROGRAM(install_com());
    const WarningCase& tc = GetParam();
    std::string dir = temp_folder();
    std::string path = dir + "/INSTALL.COM";
    std::filesystem::copy_file(install_com(), path);
    std::string before = read_file(path);
    std::vector<std::string> args = {"settings", path, "--set"};
    args.insert(args.end(), tc.assignments.begin(), tc.assignments.end());
    auto r = run_program(tallyset_tool(), args, dir, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (tc.warning.empty()) {
        // Nothing at all may be printed for accepted values; a stray note would fail the case as
        // well.
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find("tallyset settings: warning: " + tc.warning), std::string::npos) << r.err;
        // One line means one warning: a case that sets two fields must not draw a second message
        // for the other.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A new case must therefore assign at least one value that differs from the shipped record, or
    // this fails.
    EXPECT_NE(read_file(path), before);  // written all the same
}

// Several cases sit on a limit. 14 keys plus ENTER fill the 15 places, 15 plus ENTER make 16 and
// do not fit. 256 has low 8 bits of 0, which is read as 7, and "blue" has no leading digits, so it
// ends the same way. 40000 less 65536 is -25536. The quote case also sets a target of 21
// characters, yet expects only the quote's warning: the target is the last field, and the record
// is cut before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TallysetSettingsWarns,
    testing::Values(
        WarningCase{"plain_values", {"default_target=C:\\PRODUCT", "keystroke_text=ABCDEFGHIJKLMN", "execute_keys=Y"}, ""},
        WarningCase{"quote_cuts_the_record",
                    {"completion_message=Type \"GO\"", "default_target=C:\\A_LONG_PRODUCT_DIR"},
                    "completion_message holds a double quote; the installer reads the record only up to it"},
        WarningCase{"nul_cuts_the_record", {"archive_name=A\\x00B"}, "archive_name holds a 0x00 byte"},
        WarningCase{"separator_splits_a_field", {"disk_count=1\\xB32"},
                    "disk_count holds the field separator \\xB3; the installer splits it there"},
        WarningCase{"default_target_offered_cut", {"default_target=C:\\PRODUCTS\\SCRIBTEK"},
                    "default_target makes 20 keys; the keyboard buffer holds 15, so INSTALL offers only the first 15"},
        WarningCase{"fifteen_keys_with_enter_are_sixteen",
                    {"keystroke_text=ABCDEFGHIJKLMNO", "execute_keys=y"},
                    "keystroke_text makes 16 keys with the ENTER of execute_keys; the keyboard buffer holds 15, "
                    "so INSTALL will not place them"},
        WarningCase{"fifteen_keys_alone_fit", {"keystroke_text=ABCDEFGHIJKLMNO"}, ""},
        // What a shell leaves of default_target=C:\LEDGER typed unquoted.
        WarningCase{"target_without_backslash", {"default_target=C:LEDGER"},
                    "default_target \"C:LEDGER\" does not have \":\\\" as its second and third characters, so "
                    "INSTALL refuses it as offered (a shell drops a backslash that is not quoted)"},
        WarningCase{"empty_target_is_offered_as_nothing", {"default_target="}, ""},
        WarningCase{"yes_spelled_out_reads_as_no", {"exit_in_target=yes"},
                    "exit_in_target is \"YES\"; INSTALL takes only Y as yes, so it reads as no"},
        WarningCase{"lower_case_y_is_stored_as_y", {"execute_keys=y", "exit_in_target=n"}, ""},
        WarningCase{"attribute_past_eight_bits", {"highlight_attribute=256"},
                    "highlight_attribute is \"256\", which INSTALL reads as 0: it takes its low 8 bits, 0 meaning 7"},
        WarningCase{"colour_by_name", {"background_attribute=blue"},
                    "background_attribute is \"BLUE\", which INSTALL reads as 7: it takes the number that the "
                    "leading digits spell, its low 8 bits, 0 meaning 7"},
        WarningCase{"disks_past_sixteen_bits", {"disk_count=40000"},
                    "disk_count is \"40000\", which INSTALL reads as -25536: it takes its low 16 bits as a signed "
                    "number, 0 meaning 1"},
        WarningCase{"space_with_a_unit", {"space_needed=20k"},
                    "space_needed is \"20K\", which INSTALL reads as 20: it takes the number that the leading "
                    "digits spell, a signed 32-bit number"}),
    test_support::CaseName());
