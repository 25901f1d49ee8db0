// The installer's services against the PC fake.
#include "installer/services.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/installer/installer_testing.h"
#include "tests/installer/pc_fake.h"
#include "tests/support/case_name.h"

namespace {

using installer_testing::PcFake;
using installer_testing::str;
using installer_testing::text;

// The scroll text is the fake's log of one scroll call, compared whole. Rows and columns in it
// count from 0, so a 25-row screen ends at row 24, a 43-row screen at row 42, and 79 is the last
// column.
struct ClearCase {
    const char* name;
    bool ega;
    uint8_t rows;
    std::string scroll;
};

class ClearScreen : public testing::TestWithParam<ClearCase> {};

TEST_P(ClearScreen, ClearsEveryRowWithAttributeSevenAndHomesTheCursor) {
    PcFake pc;
    pc.ega = GetParam().ega;
    pc.rows = GetParam().rows;
    // The cursor starts away from the corner, so finding it at 0, 0 afterwards proves that
    // clear_screen moved it.
    pc.cursor_row = 9;
    pc.cursor_column = 9;
    installer::Machine m = installer::machine_for(pc);
    installer::clear_screen(m);
    // An ASSERT and not an EXPECT, because the next line indexes the log and must not run when it
    // is empty. It also fixes that one scroll clears the whole screen.
    ASSERT_EQ(pc.scrolls.size(), 1u);
    EXPECT_EQ(pc.scrolls[0], GetParam().scroll);
    EXPECT_EQ(pc.cursor_row, 0);
    EXPECT_EQ(pc.cursor_column, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClearScreen,
                         testing::Values(ClearCase{"ega_25", true, 25, "0 7 0 0 24 79"},
                                         ClearCase{"ega_43", true, 43, "0 7 0 0 42 79"},
                                         ClearCase{"vga_50", true, 50, "0 7 0 0 49 79"},
                                         // Without the EGA BIOS the row count is not asked.
                                         ClearCase{"cga", false, 25, "0 7 0 0 24 79"}),
                         test_support::CaseName());

TEST(PutText, WritesCellsFromRowAndColumnWithoutMovingTheCursor) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    pc.cursor_row = 3;
    const uint8_t t[] = {'A', 'B', 0xDB};
    // The arguments after the text are its length, row, column and attribute. Row and column count
    // from 1, and a cell takes two bytes, character then attribute, so row 2 column 79 starts at
    // (2 - 1) * 160 + (79 - 1) * 2 = 316. The third cell lands at 320, which is row 3 column 1.
    installer::put_text(m, t, 3, 2, 79, 0x1E);
    EXPECT_EQ(pc.colour_memory[160 + 78 * 2], 'A');
    EXPECT_EQ(pc.colour_memory[160 + 78 * 2 + 1], 0x1E);
    EXPECT_EQ(pc.colour_memory[160 + 79 * 2], 'B');
    // No clipping: the third cell runs on into the next row.
    EXPECT_EQ(pc.colour_memory[320], 0xDB);
    EXPECT_EQ(pc.colour_memory[321], 0x1E);
    EXPECT_EQ(pc.cursor_row, 3);
    EXPECT_EQ(pc.retrace_polls, 0);  // the fake answers as an EGA
}

TEST(PutText, MonochromeAdapterUsesSegmentB000) {
    PcFake pc;
    pc.monochrome = true;
    installer::Machine m = installer::machine_for(pc);
    const uint8_t t[] = {'M'};
    // Row 1 column 1 is offset 0 in either memory. Checking that the colour byte there is still 0
    // shows that the text went to one adapter and not to both.
    installer::put_text(m, t, 1, 1, 1, 0x70);
    EXPECT_EQ(pc.mono_memory[0], 'M');
    EXPECT_EQ(pc.mono_memory[1], 0x70);
    EXPECT_EQ(pc.colour_memory[0], 0);
}

// The same Machine serves both calls, so the segment found by the first put_text has to hold for
// the second. The second text goes to column 2, offset 2, which keeps it apart from the first.
TEST(PutText, SegmentIsSettledOnFirstUse) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    const uint8_t t[] = {'1'};
    installer::put_text(m, t, 1, 1, 1, 7);
    pc.monochrome = true;  // a later change of the BIOS word is not looked at
    installer::put_text(m, t, 1, 1, 2, 7);
    EXPECT_EQ(pc.colour_memory[2], '1');
    EXPECT_EQ(pc.mono_memory[2], 0);
}

TEST(PutText, SlowColourAdapterWaitsForRetraceWithInterruptsOff) {
    PcFake pc;
    pc.ega = false;
    installer::Machine m = installer::machine_for(pc);
    const uint8_t t[] = {'a', 'b', 'c'};
    installer::put_text(m, t, 3, 1, 1, 7);
    EXPECT_EQ(pc.colour_memory[4], 'c');
    // Three cells with two phases each, waiting for one state of the retrace signal and then for
    // the other, give at least 3 * 2 = 6 polls. On the fake's default EGA the count stays 0.
    EXPECT_GE(pc.retrace_polls, 6);  // at least one poll per phase per cell
    // Depth 0 means that each switching off of interrupts was matched by a switching on, so none
    // is left pending after the last cell.
    EXPECT_EQ(pc.interrupt_depth, 0);
}

TEST(PutText, TenThousandCellsFromRowOneStayInsideVideoMemory) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    // 10240 cells take 20480 bytes. The last character is therefore at 20478 and its attribute at
    // 20479, and 20480 is the first byte that must stay untouched. The byte offset has to be
    // worked out without losing bits for this to hold.
    std::vector<uint8_t> cells(10240, 'x');
    installer::put_text(m, cells.data(), static_cast<uint16_t>(cells.size()), 1, 1, 7);
    EXPECT_EQ(pc.colour_memory[20478], 'x');
    EXPECT_EQ(pc.colour_memory[20480], 0);
}

TEST(PrintNumber, DigitsThenOneSpace) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    installer::print_number(m, 2);
    installer::print_number(m, -5);
    installer::print_number(m, 400000);
    // INT32_MIN has no positive counterpart in 32 bits, so a routine that simply negates the value
    // before splitting off digits would go wrong here.
    installer::print_number(m, INT32_MIN);
    EXPECT_EQ(pc.transcript, "2 -5 400000 -2147483648 ");
}

TEST(PrintText, LineEndIsCrLf) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    installer::print_text(m, "ab", installer::line_end);
    installer::print_text(m, "c", installer::no_line_end);
    EXPECT_EQ(pc.transcript, "ab\r\nc");
    // The line end moved the cursor down one row and back to the first column. row_text counts
    // rows from 1, unlike cursor_row, which counts from 0.
    EXPECT_EQ(pc.row_text(2).substr(0, 1), "c");
}

TEST(Beep, GoesToTheTeletype) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    installer::beep(m);
    EXPECT_EQ(pc.beeps, 1);
}

TEST(ReadKey, NoKeyOrdinaryKeyExtendedKey) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    installer::Text k;
    // With no key waiting, read_key has to return at once with an empty text. A version that waits
    // for a key would hang here.
    installer::read_key(m, k);
    EXPECT_EQ(k.length, 0);
    // The explicit length 3 is needed because the string holds a zero byte, at which a plain
    // literal would end. The zero announces an extended key, and the byte behind it is that key's
    // scan code.
    pc.type_keys(std::string("y\0\x48", 3));
    installer::read_key(m, k);
    EXPECT_EQ(str(k), "y");
    // One call takes both bytes of the extended key. If it took just the zero, the scan code would
    // turn up on the next call as an ordinary character, here an H.
    installer::read_key(m, k);
    EXPECT_EQ(str(k), std::string("\0\x48", 2));
    EXPECT_TRUE(pc.transcript.empty());  // no echo
}

TEST(StuffKeys, WordsFromTheBufferStartWithExtendedKeys) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    pc.type_keys("zz");  // waiting keys are discarded... once read from the buffer
    // Head and tail are offsets into the BIOS data area. They start in mid-buffer so that the
    // checks below can tell whether stuff_keys puts both back to the buffer's start at 0x1E.
    pc.bda[0x1A] = 0x2A;  // head and tail somewhere in the middle
    pc.bda[0x1C] = 0x2C;
    // Four bytes make three keystrokes, since the zero and 0x3B belong together. The literal is
    // split before b because b is a hex digit, and the escape would otherwise read on as \x3Bb.
    EXPECT_EQ(installer::stuff_keys(m, text(std::string("A\0\x3B" "b", 4))), 3u);
    EXPECT_EQ(pc.bda[0x1A], 0x1E);
    EXPECT_EQ(pc.bda[0x1C], 0x1E + 6);
    // A buffer word has the character in its low byte and the scan code in its high byte. Ordinary
    // characters are stored with scan code 0, so A becomes 0x0041, and the extended key becomes
    // 0x3B00.
    EXPECT_EQ(pc.waiting_keys(), (std::vector<uint16_t>{0x0041, 0x3B00, 0x0062}));
    EXPECT_EQ(pc.interrupt_depth, 0);
}

TEST(StuffKeys, EmptyTextLeavesTheBufferAlone) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    // Head 0x20 and tail 0x22 describe one waiting word, the q. An empty text must not reset the
    // pointers, or a key the user had typed ahead would be lost.
    pc.bda[0x1A] = 0x20;
    pc.bda[0x1C] = 0x22;
    pc.bda[0x20] = 'q';
    EXPECT_EQ(installer::stuff_keys(m, text("")), 0u);
    EXPECT_EQ(pc.waiting_keys(), (std::vector<uint16_t>{'q'}));
}

TEST(StuffKeys, NeverWritesPastTheBuffer) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    pc.bda[0x3E] = 0xAA;  // the first byte behind the buffer
    // keystroke_count tells how many keys the text holds, not how many fit. Comparing 17 with the
    // 15 that stuff_keys returns is how a caller can see that keys were dropped.
    EXPECT_EQ(installer::keystroke_count(text("0123456789ABCDEFG")), 17u);
    EXPECT_EQ(installer::stuff_keys(m, text("0123456789ABCDEFG")), 15u);
    // The buffer has 16 words, from 0x1E to 0x3D, but holds at most 15 keys: with 16 the tail
    // would come round to the head, and equal pointers mean an empty buffer. Fifteen words put the
    // tail at 0x1E + 30 = 0x3C.
    EXPECT_EQ(pc.bda[0x1C], 0x1E + 30);
    EXPECT_EQ(pc.bda[0x3C], 0);  // the sixteenth word stays free
    EXPECT_EQ(pc.bda[0x3E], 0xAA);
    EXPECT_EQ(pc.waiting_keys().size(), 15u);
}

// A fake that checks the keyboard buffer changes only while interrupts are off.
class WatchedKeyboard : public PcFake {
public:
    // Each snapshot covers 0x1A up to but not including 0x3E: the head word, the tail word and the
    // 32 buffer bytes. A later call replaces an earlier snapshot, so the vectors hold the last
    // disable and the last enable.
    std::vector<uint8_t> at_disable, at_enable;
    void disable_interrupts() override {
        at_disable.assign(bda.begin() + 0x1A, bda.begin() + 0x3E);
        PcFake::disable_interrupts();
    }
    void enable_interrupts() override {
        // The copy is taken before the base class is called, so it shows the buffer as it is while
        // interrupts are still off.
        at_enable.assign(bda.begin() + 0x1A, bda.begin() + 0x3E);
        PcFake::enable_interrupts();
    }
};

TEST(StuffKeys, RewritesTheBufferWithInterruptsDisabled) {
    WatchedKeyboard pc;
    installer::Machine m = installer::machine_for(pc);
    std::vector<uint8_t> before(pc.bda.begin() + 0x1A, pc.bda.begin() + 0x3E);
    (void)installer::stuff_keys(m, text("C:\\SCRIBX"));
    std::vector<uint8_t> after(pc.bda.begin() + 0x1A, pc.bda.begin() + 0x3E);
    // Together the two comparisons place the whole change between disable and enable. If
    // stuff_keys did not touch interrupts at all, the snapshots would be empty and both checks
    // would fail.
    EXPECT_EQ(pc.at_disable, before);  // nothing written before interrupts went off
    EXPECT_EQ(pc.at_enable, after);    // everything written before they came back
}

TEST(ReadLine, StuffedDefaultIsReadBackOnEnter) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    (void)installer::stuff_keys(m, text("C:\\SCRIBX"));
    // ENTER comes behind the stuffed text, so the line holds that text as if it had been typed.
    // The carriage return ends the line and is not part of it.
    pc.type_keys("\r");
    installer::Text line;
    installer::read_line(m, line);
    EXPECT_EQ(str(line), "C:\\SCRIBX");
    EXPECT_EQ(pc.cursor_row, 1);  // CR LF after ENTER
    EXPECT_EQ(pc.cursor_column, 0);
}

TEST(ReadLine, TakesAtMost127Characters) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    // The three characters beyond 127 are not stored, yet the ENTER behind them still ends the
    // line.
    pc.type_keys(std::string(130, 'k') + "\r");
    installer::Text line;
    installer::read_line(m, line);
    EXPECT_EQ(line.length, 127);
}

struct PathCase {
    const char* name;
    uint8_t major;
    std::vector<std::string> environment;
    // The program path is stored behind the environment strings and is what own_path looks for. An
    // empty expected value means that the path cannot be had, which own_path reports as an empty
    // text and not as an error.
    std::string program;
    std::string expected;
};

class OwnPath : public testing::TestWithParam<PathCase> {};

TEST_P(OwnPath, ReadsThePathBehindTheEnvironment) {
    PcFake pc;
    pc.set_dos_version(GetParam().major, 0);
    pc.set_environment(GetParam().environment, GetParam().program);
    installer::Machine m = installer::machine_for(pc);
    installer::Text path;
    installer::own_path(m, path);
    EXPECT_EQ(str(path), GetParam().expected);
}

// DOS stores the program path from version 3 on, so the version 2 case expects an empty text
// although the fake was given a path. An empty environment must not hide the path that follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPath,
    testing::Values(PathCase{"dos3", 3, {"COMSPEC=A:\\COMMAND.COM", "PATH=A:\\"}, "A:\\SUB\\INSTALL.COM", "A:\\SUB\\INSTALL.COM"},
                    PathCase{"empty_environment", 5, {}, "B:\\INSTALL.COM", "B:\\INSTALL.COM"},
                    PathCase{"dos2", 2, {"COMSPEC=A:\\COMMAND.COM"}, "A:\\INSTALL.COM", ""},
                    PathCase{"no_path_stored", 3, {"COMSPEC=A:\\COMMAND.COM"}, "", ""}),
    test_support::CaseName());

// Plays the handler that was installed before the call. The test compares its address afterwards
// to see that it was put back.
platform::CriticalAction abort_everything(uint8_t, uint16_t) { return platform::critical_abort; }

TEST(FreeSpace, DriveByLowFiveBitsOfTheFirstCharacter) {
    PcFake pc;
    pc.set_free('C', 512 * 1000);
    pc.set_free('A', 512 * 10);
    installer::Machine m = installer::machine_for(pc);
    // The low five bits turn a letter of either case into a drive number: C is 43h and c is 63h,
    // and both give 3. Q is 51h and gives 17, a drive the fake does not have, hence -1.
    EXPECT_EQ(installer::free_space(m, text("C:")), 512000);
    EXPECT_EQ(installer::free_space(m, text("c")), 512000);
    EXPECT_EQ(installer::free_space(m, text("A:\\")), 5120);
    EXPECT_EQ(installer::free_space(m, text("Q:")), -1);
    // '#' is 23h: drive 3, C:.
    EXPECT_EQ(installer::free_space(m, text("#")), 512000);
    // Empty: the current drive.
    pc.current_drive = 'A';
    EXPECT_EQ(installer::free_space(m, text("")), 5120);
}

TEST(FreeSpace, NotReadyDriveGivesMinusOneWithoutTheSystemPrompt) {
    PcFake pc;
    // Drive B does have free space on record, so the -1 comes from the drive not being ready and
    // not from a drive that is unknown.
    pc.set_free('B', 4096);
    pc.not_ready.insert('B');
    pc.set_critical_error_handler(abort_everything);
    installer::Machine m = installer::machine_for(pc);
    EXPECT_EQ(installer::free_space(m, text("B:")), -1);
    EXPECT_EQ(pc.critical_errors, 1);
    EXPECT_EQ(pc.system_prompts, 0);
    EXPECT_EQ(pc.critical_error_handler(), &abort_everything);  // restored
}

TEST(Directories, PathsAreCutTo79Bytes) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    // The three characters of the root and 76 times D make exactly 79, so the cut falls just
    // before XYZ. All three directory functions must cut at the same place, or the directory made
    // from a long path could not be entered or found by that same path.
    std::string longer = "C:\\" + std::string(76, 'D') + "XYZ";  // 82 bytes
    EXPECT_EQ(installer::make_directory(m, text(longer)), 0);
    EXPECT_NE(pc.find(longer.substr(0, 79)), nullptr);
    EXPECT_EQ(pc.find(longer.substr(0, 80)), nullptr);
    EXPECT_EQ(installer::change_directory(m, text(longer)), 0);
    EXPECT_TRUE(installer::directory_exists(m, text(longer)));
}

TEST(Directories, ExistenceTest) {
    PcFake pc;
    pc.put_directory("C:\\APP");
    pc.put_file("C:\\FILE", "x");
    installer::Machine m = installer::machine_for(pc);
    EXPECT_TRUE(installer::directory_exists(m, text("C:\\APP")));
    EXPECT_TRUE(installer::directory_exists(m, text("C:\\APP\\")));
    EXPECT_TRUE(installer::directory_exists(m, text("C:\\")));
    EXPECT_FALSE(installer::directory_exists(m, text("C:\\FILE")));
    EXPECT_FALSE(installer::directory_exists(m, text("C:\\NONE")));
    // A file search would match this pattern to APP, so a wildcard has to be refused and not taken
    // as proof that a directory exists.
    EXPECT_FALSE(installer::directory_exists(m, text("C:\\A*")));
}

TEST(RunCommand, TailFcbsAndTheInstallersEnvironment) {
    PcFake pc;
    pc.set_environment({"PATH=C:\\", "COMSPEC=C:\\DOS\\COMMAND.COM"}, "A:\\INSTALL.COM");
    installer::Machine m = installer::machine_for(pc);
    installer::CommandOutcome r = installer::run_command(m, text("A:\\SCRIBX.EXE"));
    EXPECT_TRUE(r.ran);
    ASSERT_EQ(pc.execs.size(), 1u);
    EXPECT_EQ(pc.execs[0].path, "C:\\DOS\\COMMAND.COM");
    // The command has 13 characters, and the " /C " in front of it has 4. The carriage return ends
    // the tail but is not counted in its length.
    EXPECT_EQ(pc.execs[0].tail_length, 13 + 4);
    EXPECT_EQ(pc.execs[0].tail, " /C A:\\SCRIBX.EXE\r");
    EXPECT_EQ(pc.execs[0].environment, test_support::FakeServices::environment);
    // The two default FCBs as file-name parsing leaves them: "/" ends a name.
    EXPECT_EQ(pc.execs[0].fcb1, std::string(1, '\0') + std::string(11, ' '));
}

TEST(RunCommand, GivesTheInterpretersExitCode) {
    PcFake pc;
    pc.on_command = [](PcFake&, const std::string& c) -> uint8_t { return c == "BAD" ? 3 : 0; };
    installer::Machine m = installer::machine_for(pc);
    EXPECT_EQ(installer::run_command(m, text("BAD")).exit_code, 3);
    EXPECT_EQ(installer::run_command(m, text("GOOD")).exit_code, 0);
}

TEST(RunCommand, DriveChangeHoldsAfterTheInterpreterReturns) {
    PcFake pc;
    pc.add_drive('D');
    installer::Machine m = installer::machine_for(pc);
    (void)installer::run_command(m, text("D:"));
    // The current drive belongs to DOS as a whole and not to one program, so a drive change made
    // by the interpreter is still in force for the installer.
    EXPECT_EQ(pc.current_drive, 'D');
}

struct ComspecCase {
    const char* name;
    std::vector<std::string> environment;
    bool runs;
};

class Comspec : public testing::TestWithParam<ComspecCase> {};

// The name must match in case and be followed directly by the equals sign. When no string
// qualifies, no start is attempted, which the count of execs shows beside the result.
TEST_P(Comspec, OnlyTheStringBeginningExactlyWithComspecNames) {
    PcFake pc;
    pc.set_environment(GetParam().environment, "A:\\INSTALL.COM");
    installer::Machine m = installer::machine_for(pc);
    EXPECT_EQ(installer::run_command(m, text("DIR")).ran, GetParam().runs);
    EXPECT_EQ(pc.execs.size(), GetParam().runs ? 1u : 0u);
    // Without a start there is no entry in execs, so the path may be looked at only in the cases
    // that run.
    if (GetParam().runs) {
        EXPECT_EQ(pc.execs[0].path, "C:\\COMMAND.COM");
    }
}

// In the longer_name case COMSPECX comes first and must be passed over while the search goes on.
// Matching by the first seven letters alone would start C:\X.COM.
INSTANTIATE_TEST_SUITE_P(
    Cases, Comspec,
    testing::Values(ComspecCase{"present", {"COMSPEC=C:\\COMMAND.COM"}, true},
                    ComspecCase{"missing", {"PATH=C:\\"}, false},
                    ComspecCase{"lower_case", {"comspec=C:\\COMMAND.COM"}, false},
                    ComspecCase{"longer_name", {"COMSPECX=C:\\X.COM", "COMSPEC=C:\\COMMAND.COM"}, true},
                    ComspecCase{"space_before_equals", {"COMSPEC =C:\\X.COM"}, false},
                    ComspecCase{"empty", {}, false}),
    test_support::CaseName());

// The command tail area has 128 bytes: the length byte, 126 characters and the carriage return.
// With 4 characters for " /C ", 122 remain for the command. A longer one is refused whole, since a
// shortened command could do something else.
TEST(RunCommand, At122CharactersRunsAndLongerRunsNothing) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    EXPECT_TRUE(installer::run_command(m, text(std::string(122, 'c'))).ran);
    ASSERT_EQ(pc.execs.size(), 1u);
    EXPECT_EQ(pc.execs[0].tail_length, 126);
    EXPECT_FALSE(installer::run_command(m, text(std::string(123, 'c'))).ran);
    EXPECT_EQ(pc.execs.size(), 1u);
}

TEST(RunCommand, InterpreterThatCannotStartRunsNothing) {
    PcFake pc;
    pc.comspec_runs = false;
    installer::Machine m = installer::machine_for(pc);
    // The ran flag is what tells a failed start from a command that ran, whatever its exit code.
    EXPECT_FALSE(installer::run_command(m, text("DIR")).ran);
}

TEST(ShrinkMemory, ToTheProgramsOwnSegment) {
    PcFake pc;
    installer::Machine m = installer::machine_for(pc);
    installer::shrink_memory(m);
    // DOS counts memory in paragraphs of 16 bytes, so 4096 of them are 64 KB, one full segment.
    EXPECT_EQ(pc.calls.back(), "resize_memory 0100 4096");
}

}  // namespace
