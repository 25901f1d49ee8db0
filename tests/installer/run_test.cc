// The installation run against the PC fake: the screen, the prompt, every
// failure row, the disk loop in archive and copy mode, completion.
#include "installer/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/installer/installer_testing.h"
#include "tests/installer/pc_fake.h"
#include "tests/support/case_name.h"

namespace {

using installer_testing::PcFake;
using installer_testing::record_of;
using installer_testing::run_installer;
using installer_testing::shipped_fields;
using test_support::visible;

// The target shown at the prompt is missing here although it appears in screen row 11, so this
// prefix is the same for whichever target a test accepts or types.
const std::string head = "\r\n TALLYSET v1.6c\r\n\r\n PRESS ENTER to ACCEPT: \r\n";
// The prompt opens already filled with the default, and typed keys are added to its end. A test
// that types its own target must send these backspaces first, or the two texts would run together.
const std::string erase_default = std::string(9, '\b');  // the nine keys of C:\SCRIBX

// The target is given as the installer shows it, in upper case. What follows tells how far the run
// got: a refusal for space or length puts status("Canceled!") directly after this line, while an
// accepted run, or an answer other than Y, adds an empty line first.
std::string confirm(const std::string& target) {
    return " IS THIS CORRECT?  <Y/N> - " + target + "\r\n";
}
std::string status(const std::string& word) { return "\r\nInstallation " + word + "\r\n\r\n"; }
const std::string completed = status("Completed!") +
                              " Type SCRIBTEK (and press ENTER) to start...\r\n\r\n\r\n";

// Each test gets a fresh fake and a fresh set of fields. Settings have to be changed before run(),
// because the fields are packed into the installer's record at that moment.
class Run : public testing::Test {
protected:
    PcFake pc;
    // Indexed by installer::Field. A test replaces single entries with set() and leaves the others
    // as shipped.
    std::vector<std::string> fields = shipped_fields();

    void SetUp() override {
        pc.add_drive('A');
        // 1,024,000 bytes, well over the 400000 the shipped fields ask for, so the space test
        // passes unless a test lowers this.
        pc.set_free('C', 512 * 2000);
        // The second argument is the path the installer was started from. Its drive is where the
        // archive program is looked for, hence A:\SCRIBX.EXE in the expected commands.
        pc.set_environment({"COMSPEC=A:\\COMMAND.COM"}, "A:\\INSTALL.COM");
        pc.set_current_drive('A');
        pc.current_drive = 'A';
        // The archive program writes its product into the current directory.
        pc.on_command = [](PcFake& p, const std::string& c) -> uint8_t {
            // The file name is the text after the last backslash, so A:\SCRIBX.EXE gives
            // SCRIBX.EXE.OUT, and COPY *.* C:\SCRIBX gives SCRIBX.OUT. Without a backslash, npos +
            // 1 wraps to 0 and the whole command is used. The command itself becomes the content,
            // which lets a test see who wrote the file.
            p.put_file(c.substr(c.rfind('\\') + 1) + ".OUT", c);
            return 0;
        };
    }

    void set(installer::Field f, const std::string& v) { fields[f] = v; }
    // All keys for the whole run are queued in advance, including those for later disk prompts.
    // The result is expected to be 0 for cancelled runs as well, so the transcript and the state
    // of the fake are what tell the outcomes apart.
    int run(const std::string& keys) {
        pc.type_keys(keys);
        return run_installer(pc, installer_testing::block_with_slot(record_of(fields)));
    }
    // Both halves are needed: the listing shows files and directories made, and execs shows
    // programs started even if they left nothing behind.
    bool nothing_created() const {
        return pc.listing() == std::vector<std::string>{} && pc.execs.empty();
    }
};

TEST_F(Run, ScreenRowsOneToElevenWithAttributes) {
    set(installer::background_attribute, "23");  // white on blue
    // Enter accepts the default and N declines it, so the run ends with the opening screen still
    // in place to be compared. The attribute 23 is 0x17 in the expected rows.
    ASSERT_EQ(run("\rN"), 0);
    const std::string bg(80, '\x17');
    // A filled row starts with 0xFF and goes on with spaces. Title and prompt rows begin with an
    // ordinary space instead, as their text overwrites that first cell.
    std::string fill = "\xFF" + std::string(79, ' ');
    auto padded = [](std::string s) { s.resize(80, ' '); return s; };
    std::string top = "\xDA" + std::string(60, '\xC4') + "\xBF";
    std::string bottom = "\xC0" + std::string(60, '\xC4') + "\xD9";
    std::string line6 = "\xB3 Press ENTER to install program.  Use ARROW KEYS to edit.   \xB3";
    std::string line7 = "\xB3 Press CTRL-BREAK to CANCEL.  Subdirectory will be created. \xB3";
    // One background cell, 62 box cells and 17 background cells make 80. The box has its own
    // attribute 0x0F and does not follow the configured background.
    std::string box_attr = "\x17" + std::string(62, '\x0F') + std::string(17, '\x17');
    std::vector<std::pair<std::string, std::string>> rows = {
        {fill, bg},
        {padded(" TALLYSET v1.6c"), bg},
        {fill, bg},
        {fill, bg},
        {padded("\xFF" + top), box_attr},
        {padded("\xFF" + line6), box_attr},
        {padded("\xFF" + line7), box_attr},
        {padded("\xFF" + bottom), box_attr},
        {fill, bg},
        {fill, bg},
        {padded(" PRESS ENTER to ACCEPT: C:\\SCRIBX"), bg},
    };
    // The fake numbers rows from 1 and the vector from 0, hence r + 1.
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(visible(pc.row_text(static_cast<int>(r + 1))), visible(rows[r].first)) << "row " << r + 1;
        EXPECT_EQ(visible(pc.row_attributes(static_cast<int>(r + 1))), visible(rows[r].second))
            << "row " << r + 1;
    }
    // The fill covers 128 rows of video memory, below the visible ones too.
    EXPECT_EQ(pc.colour_memory[127 * 160], 0xFF);
    // A row takes 160 bytes, a character and an attribute for each of 80 cells. Offset 127 * 160 +
    // 159 is therefore the last attribute of row 128, and 128 * 160 is the first byte after the
    // fill, which must stay untouched.
    EXPECT_EQ(pc.colour_memory[127 * 160 + 159], 0x17);
    EXPECT_EQ(pc.colour_memory[128 * 160], 0);
    EXPECT_EQ(pc.scrolls, std::vector<std::string>{"0 7 0 0 24 79"});
}

TEST_F(Run, AcceptingTheDefaultInstallsIntoScribx) {
    ASSERT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
    // The first C: makes the target drive current so that the archive program unpacks there, which
    // is why the program is named with its full A: path. The last C: comes from exit_in_target.
    EXPECT_EQ(pc.commands, (std::vector<std::string>{"C:", "A:\\SCRIBX.EXE", "C:"}));
    EXPECT_EQ(pc.contents("C:\\SCRIBX\\SCRIBX.EXE.OUT"), "A:\\SCRIBX.EXE");
    // A name without a path is looked up in the current directory, so finding it shows that the
    // run ended inside the target.
    EXPECT_NE(pc.find("SCRIBX.EXE.OUT"), nullptr);  // left in the target
    EXPECT_EQ(pc.current_drive, 'C');
    EXPECT_TRUE(pc.waiting_keys().empty());
    EXPECT_EQ(pc.beeps, 0);
    EXPECT_EQ(pc.interrupt_depth, 0);
}

// The confirmation is answered with a small y here, which counts as much as a capital one.
TEST_F(Run, LowerCaseTargetIsUpperCased) {
    ASSERT_EQ(run(erase_default + "c:\\scribx\ry"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
    EXPECT_NE(pc.find("C:\\SCRIBX\\SCRIBX.EXE.OUT"), nullptr);
}

struct SetupWord {
    const char* name;
    std::string typed;
};

class SetupBranch : public Run, public testing::WithParamInterface<SetupWord> {};

TEST_P(SetupBranch, SetupInAnyCaseEntersSetupMode) {
    // Nine empty answers (the execute question is skipped); there is no
    // INSTALL.COM in the current directory to write.
    EXPECT_EQ(run(erase_default + GetParam().typed + "\r" + std::string(9, '\r')), 0);
    std::string expected = head + "\r\nEnter install completion message:\r\n";
    // Only the start is compared, because the questions of the setup dialogue follow it. The
    // closing status is searched for separately.
    EXPECT_EQ(visible(pc.transcript.substr(0, expected.size())), visible(expected));
    EXPECT_NE(pc.transcript.find(status("Setup Completed!")), std::string::npos);
    EXPECT_TRUE(nothing_created());
}

INSTANTIATE_TEST_SUITE_P(Words, SetupBranch,
                         testing::Values(SetupWord{"upper", "SETUP"}, SetupWord{"lower", "setup"},
                                         SetupWord{"mixed", "SeTuP"}),
                         test_support::CaseName());

struct BadTarget {
    const char* name;
    std::string typed;
};

class TargetForm : public Run, public testing::WithParamInterface<BadTarget> {};

// The form is checked before the confirmation question, so no Y is queued and no confirm() line is
// expected.
TEST_P(TargetForm, WithoutColonBackslashEndsWithTheErrorLine) {
    EXPECT_EQ(run(erase_default + GetParam().typed + "\r"), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + " ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR\r\n"));
    EXPECT_TRUE(nothing_created());
}

// The two SETUP cases with a blank show that the word must match exactly apart from case. With a
// leading or trailing space it is treated as a target and fails the form test.
INSTANTIATE_TEST_SUITE_P(Targets, TargetForm,
                         testing::Values(BadTarget{"drive_only", "C:"}, BadTarget{"empty", ""},
                                         BadTarget{"name", "DIR"}, BadTarget{"leading_space_setup", " setup"},
                                         BadTarget{"slash", "C:/DIR"}, BadTarget{"setup_trailing", "SETUP "}),
                         test_support::CaseName());

struct Answer {
    const char* name;
    std::string keys;
};

class Confirmation : public Run, public testing::WithParamInterface<Answer> {};

TEST_P(Confirmation, AnythingButYEndsWithAnEmptyLine) {
    EXPECT_EQ(run("\r" + GetParam().keys), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n"));
    EXPECT_TRUE(nothing_created());
}

// The extended key needs the explicit length of 2, since a string built from the literal alone
// would end at its leading zero byte and queue no key.
INSTANTIATE_TEST_SUITE_P(Keys, Confirmation,
                         testing::Values(Answer{"n", "N"}, Answer{"enter", "\r"}, Answer{"x", "x"},
                                         Answer{"escape", "\x1B"},
                                         Answer{"extended_key", std::string("\0\x15", 2)}),
                         test_support::CaseName());

// Belongs directly after confirm(), as status() brings its own leading line break.
const std::string no_space = status("Canceled!") +
                             " ERROR!  Disk invalid or requires 400000 bytes to install!\r\n";

TEST_F(Run, InvalidDriveFailsTheSpaceTest) {
    EXPECT_EQ(run(erase_default + "Q:\\X\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("Q:\\X") + no_space));
    EXPECT_TRUE(nothing_created());
}

TEST_F(Run, NotReadyDriveFailsTheSpaceTestWithoutTheSystemPrompt) {
    pc.set_free('B', 512 * 2000);
    pc.not_ready.insert('B');
    EXPECT_EQ(run(erase_default + "B:\\X\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("B:\\X") + no_space));
    // The drive error reaches the installer's own handler once. The system's prompt would wait for
    // an answer and spoil the screen, so its count must stay at 0.
    EXPECT_EQ(pc.critical_errors, 1);
    EXPECT_EQ(pc.system_prompts, 0);
    EXPECT_EQ(pc.critical_error_handler(), nullptr);  // the system's handler is back
    EXPECT_TRUE(nothing_created());
}

// This test and the next fix the limit from both sides. 400000 is not a multiple of 512, so 781
// clusters are the last count to fail and 782 the first to pass.
TEST_F(Run, TooLittleSpaceFailsByOneCluster) {
    pc.set_free('C', 512 * 781);  // 399,872 bytes
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + no_space));
    EXPECT_TRUE(nothing_created());
}

TEST_F(Run, EnoughSpaceByOneCluster) {
    pc.set_free('C', 512 * 782);  // 400,384 bytes
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
}

// An empty field counts as 0 bytes. A full drive then has enough, but an invalid drive must still
// be refused, so "no such drive" may not be treated as "0 bytes free".
TEST_F(Run, EmptySpaceNeededPassesOnAFullDriveAndFailsOnAnInvalidOne) {
    set(installer::space_needed, "");
    pc.set_free('C', 0);
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));

    // A second fake keeps this transcript apart from the first run's. SetUp() does not reach it,
    // so its drive and environment are set by hand.
    PcFake other;
    other.add_drive('A');
    other.set_environment({"COMSPEC=A:\\COMMAND.COM"}, "A:\\INSTALL.COM");
    other.type_keys(erase_default + "Q:\\X\rY");
    EXPECT_EQ(run_installer(other, installer_testing::block_with_slot(record_of(fields))), 0);
    EXPECT_EQ(visible(other.transcript),
              visible(head + confirm("Q:\\X") + status("Canceled!") +
                      " ERROR!  Disk invalid or requires 0 bytes to install!\r\n"));
}

TEST_F(Run, RootTargetInstallsIntoTheRoot) {
    EXPECT_EQ(run(erase_default + "C:\\\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\") + "\r\n" + completed));
    EXPECT_NE(pc.find("C:\\SCRIBX.EXE.OUT"), nullptr);
}

TEST_F(Run, MissingParentCancelsBeforeAnyDisk) {
    // Only one directory level is created; the product must not land in
    // whatever directory is current on C:.
    EXPECT_EQ(run(erase_default + "C:\\NO\\SUCH\rY"), 0);
    // The empty line before the status shows that the space and length tests had passed and the
    // failure came from creating the directory.
    EXPECT_EQ(visible(pc.transcript),
              visible(head + confirm("C:\\NO\\SUCH") + "\r\n" + status("Canceled!") +
                      " ERROR!  Cannot create directory C:\\NO\\SUCH!\r\n"));
    EXPECT_TRUE(pc.execs.empty());
    EXPECT_EQ(pc.listing(), std::vector<std::string>{});
}

// A directory that is already there must not be mistaken for the failed creation in the test
// above.
TEST_F(Run, ExistingTargetIsUsed) {
    pc.put_directory("C:\\SCRIBX");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
}

// Used from disk 2 on, as the first disk is expected to be in the drive already.
std::string disk_prompt(int n) {
    return "\r\nInsert DISK " + std::to_string(n) + " then press ENTER.\r\n\r\n";
}

TEST_F(Run, OneDiskShowsNoPrompt) {
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(pc.transcript.find("Insert DISK"), std::string::npos);
    EXPECT_EQ(pc.beeps, 0);
}

TEST_F(Run, ThreeDisksPromptTwiceWithBeeps) {
    set(installer::disk_count, "3");
    set(installer::archive_name, "DISK");
    set(installer::exit_in_target, "");
    // The keys are Enter for the target, Y, Enter for disk 2 and x for disk 3, so a disk prompt
    // goes on with a key other than Enter too.
    EXPECT_EQ(run("\rY\rx"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + disk_prompt(2) +
                                              disk_prompt(3) + completed));
    EXPECT_EQ(pc.beeps, 2);
    // With more than one disk the number is appended to the archive name: DISK becomes DISK1 to
    // DISK3. The target drive is selected again before each disk, and with exit_in_target empty no
    // C: follows the last one.
    EXPECT_EQ(pc.commands,
              (std::vector<std::string>{"C:", "A:\\DISK1", "C:", "A:\\DISK2", "C:", "A:\\DISK3"}));
    EXPECT_NE(pc.find("C:\\SCRIBX\\DISK3.OUT"), nullptr);
}

// A count below 1 gives a loop without passes, and the run still reports completion.
TEST_F(Run, NegativeDiskCountRunsNoDisk) {
    set(installer::disk_count, "-2");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
    EXPECT_EQ(pc.commands, (std::vector<std::string>{"C:"}));  // only exit_in_target's
}

TEST_F(Run, StartedFromASubdirectoryRunsTheArchiveFromTheRoot) {
    pc.set_environment({"COMSPEC=A:\\COMMAND.COM"}, "A:\\SUB\\INSTALL.COM");
    EXPECT_EQ(run("\rY"), 0);
    // Index 1 is the command after the drive change. SUB is missing from it although the installer
    // was started there.
    EXPECT_EQ(pc.commands[1], "A:\\SCRIBX.EXE");
}

TEST_F(Run, CopyModeWithoutExitInTargetStaysWhereItStarted) {
    set(installer::archive_name, "");
    set(installer::exit_in_target, "N");
    pc.put_directory("A:\\DIST");
    pc.set_current_directory('A', "\\DIST");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
    // An empty archive name selects copy mode. COPY *.* reads from the current directory, so no
    // drive change may come before it.
    EXPECT_EQ(pc.commands, (std::vector<std::string>{"COPY *.* C:\\SCRIBX"}));
    EXPECT_EQ(pc.current_drive, 'A');
    EXPECT_NE(pc.find("A:\\DIST\\SCRIBX.OUT"), nullptr);  // the fake's COPY ran in A:\DIST
}

TEST_F(Run, CopyModeWithExitInTargetEndsInTheTarget) {
    set(installer::archive_name, "");
    set(installer::disk_count, "2");
    pc.put_directory("C:\\SCRIBX");
    pc.put_file("C:\\SCRIBX\\MARK", "m");
    EXPECT_EQ(run("\rY "), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + confirm("C:\\SCRIBX") + "\r\n" + disk_prompt(2) + completed));
    // The change to C: comes only after the last copy. Made earlier, it would have the second COPY
    // read from the target instead of the disk.
    EXPECT_EQ(pc.commands,
              (std::vector<std::string>{"COPY *.* C:\\SCRIBX", "COPY *.* C:\\SCRIBX", "C:"}));
    EXPECT_EQ(pc.current_drive, 'C');
    EXPECT_NE(pc.find("MARK"), nullptr);  // C:\SCRIBX is current
}

TEST_F(Run, ExecuteKeysWithEmptyKeystrokesLeavesALoneCarriageReturn) {
    set(installer::execute_keys, "Y");
    EXPECT_EQ(run("\rY"), 0);
    // With no text to place, execute_keys still adds its carriage return.
    EXPECT_EQ(pc.waiting_keys(), std::vector<uint16_t>{0x000D});
}

TEST_F(Run, KeystrokesAreLeftWithTheCarriageReturn) {
    set(installer::keystroke_text, "SCRIBTEK");
    set(installer::execute_keys, "Y");
    EXPECT_EQ(run("\rY"), 0);
    std::vector<uint16_t> want;
    for (char c : std::string("SCRIBTEK\r")) want.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(pc.waiting_keys(), want);
    EXPECT_EQ(pc.interrupt_depth, 0);
}

// Only a capital Y adds the carriage return. The text is placed either way, so the user finds DIR
// typed but not run.
TEST_F(Run, ExecuteKeysOtherThanCapitalYAddsNothing) {
    set(installer::keystroke_text, "DIR");
    set(installer::execute_keys, "y");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(pc.waiting_keys(), (std::vector<uint16_t>{'D', 'I', 'R'}));
}

TEST_F(Run, KeystrokesOverFifteenAreNotPlaced) {
    set(installer::keystroke_text, "CD \\SCRIBX\\BIN");  // 14 keys, 15 with the CR
    set(installer::execute_keys, "Y");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(pc.waiting_keys().size(), 15u);

    PcFake other;
    other.add_drive('A');
    other.set_free('C', 512 * 2000);
    other.set_environment({"COMSPEC=A:\\COMMAND.COM"}, "A:\\INSTALL.COM");
    // One letter more makes 15 keys plus the carriage return, 16 in all. Nothing is placed then,
    // not even the part that would fit, and the error follows the completion text because the
    // installation itself succeeded.
    fields[installer::keystroke_text] = "CD \\SCRIBX\\BINS";  // 16 with the CR
    other.type_keys("\rY");
    EXPECT_EQ(run_installer(other, installer_testing::block_with_slot(record_of(fields))), 0);
    EXPECT_EQ(visible(other.transcript),
              visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed +
                      " ERROR!  Keys not placed: the keyboard buffer holds 15 keys!\r\n"));
    EXPECT_TRUE(other.waiting_keys().empty());
}

TEST_F(Run, DefaultTargetOverFifteenKeysIsOfferedCut) {
    set(installer::default_target, "C:\\PROGRAMS\\SCRIBTEK");  // 20 keys
    // The prompt takes the first 15 keys of the default, C:\PROGRAMS\SCR, and the typed IBTEK
    // completes it to the full 20.
    EXPECT_EQ(run("IBTEK\rY"), 0);
    EXPECT_EQ(visible(pc.row_text(11)).substr(0, 44), " PRESS ENTER to ACCEPT: C:\\PROGRAMS\\SCRIBTEK");
    EXPECT_NE(pc.transcript.find(confirm("C:\\PROGRAMS\\SCRIBTEK")), std::string::npos);
}

TEST_F(Run, FailingArchiveProgramCancelsNamingTheDisk) {
    set(installer::disk_count, "3");
    set(installer::keystroke_text, "GO");
    // Only the second disk's program reports failure. Disk 3 must then not be asked for, the
    // keystrokes must not be placed, and no final C: may follow.
    pc.on_command = [](PcFake&, const std::string& c) -> uint8_t { return c == "A:\\SCRIBX.EXE2" ? 2 : 0; };
    EXPECT_EQ(run("\rY\r"), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + confirm("C:\\SCRIBX") + "\r\n" + disk_prompt(2) + status("Canceled!") +
                      " ERROR!  DISK 2 failed to install: A:\\SCRIBX.EXE2\r\n"));
    EXPECT_EQ(pc.commands, (std::vector<std::string>{"C:", "A:\\SCRIBX.EXE1", "C:", "A:\\SCRIBX.EXE2"}));
    EXPECT_TRUE(pc.waiting_keys().empty());
}

// A command interpreter that fails to start is not treated like an archive program returning an
// error code: the run goes on to completion.
TEST_F(Run, InterpreterThatCannotStartChangesNothingInTheFlow) {
    pc.comspec_runs = false;
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
}

TEST_F(Run, CopyCommandOver122CharactersCancelsBeforeAnythingIsCreated) {
    set(installer::archive_name, "");
    // This target is also over the 79-byte limit, yet the command message is expected, so in copy
    // mode the command length has to be tested first.
    std::string target = "C:\\" + std::string(111, 'T');  // 114 bytes: COPY *.* + 114 = 123
    EXPECT_EQ(run(erase_default + target + "\rY"), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + confirm(target) + status("Canceled!") +
                      " ERROR!  Command longer than 122 characters!\r\n"));
    EXPECT_TRUE(nothing_created());
}

// The directory calls take 79 bytes; a longer target would be made and
// entered as a cut path, so it cancels before anything is created, in
// archive and in copy mode. 79 bytes are taken.
class LongTarget : public Run, public testing::WithParamInterface<const char*> {};

TEST_P(LongTarget, Over79CharactersCancelsBeforeAnythingIsCreated) {
    set(installer::archive_name, GetParam());
    // In copy mode the command is only 9 + 80 = 89 characters, so it passes the command limit and
    // the target limit is what stops the run.
    std::string target = "C:\\" + std::string(77, 'T');  // 80 bytes
    EXPECT_EQ(run(erase_default + target + "\rY"), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + confirm(target) + status("Canceled!") +
                      " ERROR!  Target longer than 79 characters!\r\n"));
    EXPECT_TRUE(nothing_created());
}

// The second value is empty and selects copy mode. The lambda supplies the case names because a
// test name can be neither empty nor contain a dot.
INSTANTIATE_TEST_SUITE_P(Modes, LongTarget, testing::Values("SCRIBX.EXE", ""),
                         [](const auto& info) { return std::string(*info.param ? "archive" : "copy"); });

TEST_F(Run, TargetOf79CharactersIsInstalled) {
    // 3 + 76 = 79 bytes, the longest target accepted.
    std::string target = "C:\\" + std::string(76, 'T');
    EXPECT_EQ(run(erase_default + target + "\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm(target) + "\r\n" + completed));
    EXPECT_NE(pc.find(target + "\\SCRIBX.EXE.OUT"), nullptr);
}

// Setup mode is entered by typing the word at the prompt, so SETUP on the command line must leave
// a normal installation unchanged.
TEST_F(Run, CommandLineIsIgnored) {
    pc.set_command_tail(" SETUP /X");
    EXPECT_EQ(run("\rY"), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + confirm("C:\\SCRIBX") + "\r\n" + completed));
}

}  // namespace
