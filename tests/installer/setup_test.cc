// Setup mode against the PC fake: the questions, the record written into
// INSTALL.COM byte for byte, and the cases where nothing may be written.
#include "installer/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/record.h"
#include "tests/installer/installer_testing.h"
#include "tests/installer/pc_fake.h"
#include "tests/support/case_name.h"

namespace {

using installer_testing::PcFake;
using installer_testing::record_of;
using installer_testing::run_installer;
using installer_testing::shipped_fields;
using test_support::visible;

const std::string head = "\r\n TALLYSET v1.6c\r\n\r\n PRESS ENTER to ACCEPT: \r\n";
// Nine backspaces clear the default target offered on the line before SETUP is typed in its place.
// With a shorter default, such as D:\X in a second run, the surplus ones have nothing left to
// erase.
const std::string enter_setup = std::string(9, '\b') + "SETUP\r";
const std::string completed = "\r\nInstallation Setup Completed!\r\n\r\n";

// The questions as printed, each followed by the CR LF that line input ends
// with; the execute question only when asked.
std::string questions(bool with_execute) {
    std::string q = "\r\nEnter install completion message:\r\n\r\n";
    for (const char* t : {"Enter default prompt: ", "Number of disks: ",
                          "Exit in installation directory? <Y/N> ", "Stuff keyboard buffer with: "}) {
        q += std::string(t) + "\r\n";
    }
    // The execute question depends on the keystroke answer, so a run takes ten answers with
    // keystrokes and nine without. A test that gets the number wrong shifts the later answers to
    // the wrong questions.
    if (with_execute) q += "Execute buffer? <Y/N> \r\n";
    for (const char* t : {"If executable archive enter filename: ", "Disk space needed to install: ",
                          "Background color: ", "Hi-lite color: "}) {
        q += std::string(t) + "\r\n";
    }
    return q;
}

// An empty answer still adds its ENTER, so it replies to its question and is not skipped.
std::string keys_for(const std::vector<std::string>& answers) {
    std::string k;
    for (const std::string& a : answers) k += a + "\r";
    return k;
}

std::string filler(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // The start value is fixed, so the same bytes come out in each run and an offset in a
        // failure can be reproduced. The multiplication wraps at 32 bits, and the top byte is used
        // because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}

// Where two files first differ, for a readable failure.
testing::AssertionResult same_file(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // When one file is the beginning of the other, i equals the shorter size. Taking a substring
    // there is allowed and gives an empty text, so the message still works.
    return testing::AssertionFailure() << "files differ from offset " << i << " (sizes " << got.size()
                                       << ", " << want.size() << "): got "
                                       << visible(got.substr(i, 24)) << ", want " << visible(want.substr(i, 24));
}

// Built with an explicit size, because the block contains zero bytes.
const std::string shipped_block(reinterpret_cast<const char*>(installer::settings_block.bytes),
                                installer::settings_block_size);

// A fake whose INSTALL.COM can be held by another program.
class SetupPc : public PcFake {
public:
    bool locked = false;
    std::vector<uint8_t> open_modes;
    platform::Result open_file(const char* path, uint8_t mode) override {
        // The mode is noted before the lock is looked at, so a refused attempt is recorded too. An
        // empty list therefore means that setup did not even try to open a file.
        open_modes.push_back(mode);
        if (locked) return {0, platform::dos_access_denied};
        return PcFake::open_file(path, mode);
    }
};

// Each test gets its own fake with a freshly placed installer file. The file on disk and the block
// handed to the program are separate, so a test can start from settings that differ from those in
// the file.
class Setup : public testing::Test {
protected:
    SetupPc pc;
    std::string before;      // the installer file before setup
    size_t slot_at = 0;      // file offset of the slot

    void SetUp() override {
        pc.set_free('C', 512 * 2000);
        pc.set_environment({"COMSPEC=C:\\COMMAND.COM"}, "C:\\DIST\\INSTALL.COM");
        pc.put_directory("C:\\DIST");
        pc.set_current_directory('C', "\\DIST");
        // The 6000 bytes in front make the file longer than the 2000-byte window that setup
        // searches, and the 40 behind keep the block from ending with the file.
        place_file(filler(6000) + shipped_block + filler(40));
    }
    // A test may call this again to replace the file placed by SetUp. The copy in before and the
    // slot offset are renewed with it, so later comparisons refer to the new file.
    void place_file(const std::string& bytes) {
        before = bytes;
        pc.put_file("C:\\DIST\\INSTALL.COM", bytes);
        std::string marker = std::string("Patch") + "Location";
        size_t at = bytes.find(marker);
        // Six bytes lie between the marker and the slot: the closing quote, the zero, the two tag
        // bytes, the space and the opening quote. Without a marker the offset is set to 0.
        slot_at = at == std::string::npos ? 0 : at + marker.size() + 6;
    }
    std::string file() const { return pc.contents("C:\\DIST\\INSTALL.COM"); }
    std::string slot() const { return file().substr(slot_at, installer::record_slot_size); }
    // The installer file with the slot's first bytes replaced.
    std::string expected_file(const std::string& record) const {
        std::string f = before;
        // As many bytes are taken out as are put in, so the file keeps its size. Slot bytes beyond
        // the record keep their old content, which is also what setup must leave behind.
        f.replace(slot_at, record.size(), record);
        return f;
    }
    // The settings block of the installer file as it is now, for a next start.
    std::vector<uint8_t> block_now() const {
        std::string f = file();
        size_t block = slot_at - installer::record_slot_offset;
        return std::vector<uint8_t>(f.begin() + static_cast<long>(block),
                                    f.begin() + static_cast<long>(block + installer::settings_block_size));
    }
    int setup(const std::vector<std::string>& answers, const std::vector<uint8_t>& start_block) {
        // The keys for the whole run are queued before the program starts, so the order here must
        // be the order in which it asks.
        pc.type_keys(enter_setup + keys_for(answers));
        return run_installer(pc, start_block);
    }
    int setup(const std::vector<std::string>& answers) {
        return setup(answers, std::vector<uint8_t>(shipped_block.begin(), shipped_block.end()));
    }
};

TEST_F(Setup, EveryAnswerEmptyWritesTenSeparatorsAndSpaces) {
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + questions(false) + completed));
    // Ten separators and 110 spaces make the 120 bytes that a short record is filled up to. The
    // last ten bytes of the 130-byte slot are not written and still show the shipped digits.
    std::string record = std::string(10, '\xB3') + std::string(110, ' ');
    EXPECT_EQ(visible(slot()), visible(record + "1234567890"));
    EXPECT_TRUE(same_file(file(), expected_file(record)));
    // One entry means that the file was opened once, for searching and writing together.
    EXPECT_EQ(pc.open_modes, std::vector<uint8_t>{0x92});
    EXPECT_EQ(pc.open_handles(), 0);

    // The next start: one disk, attribute 7, copy mode, an empty default
    // target, no keystrokes, and the current directory kept.
    PcFake next;
    next.set_free('C', 512 * 2000);
    next.put_directory("C:\\DIST");
    next.set_current_directory('C', "\\DIST");
    next.put_file("C:\\DIST\\MARK", "m");
    next.type_keys("C:\\NEW\rY");
    // The block is read back from the changed file, as it would be if the program were loaded
    // again.
    ASSERT_EQ(run_installer(next, block_now()), 0);
    EXPECT_EQ(next.row_attributes(1), std::string(80, '\x07'));
    EXPECT_EQ(next.row_attributes(5).substr(1, 62), std::string(62, '\x07'));
    EXPECT_EQ(next.commands, std::vector<std::string>{"COPY *.* C:\\NEW"});
    EXPECT_TRUE(next.waiting_keys().empty());
    EXPECT_NE(next.find("MARK"), nullptr);  // still in C:\DIST
}

TEST_F(Setup, TwoDisksAndScribxRunScribx1AndScribx2) {
    // Answers come in the order of the questions, but the record has an order of its own: the disk
    // count moves to second place, the keystrokes go before the Y, and the target is stored last.
    // The seventh field is the execute setting, empty here because its question was not asked.
    ASSERT_EQ(setup({"Done.", "C:\\APP", "2", "Y", "", "SCRIBX", "0", "0", "0"}), 0);
    std::string record = record_of({"Done.", "2", "", "Y", "SCRIBX", "0", "", "0", "0", "C:\\APP"});
    EXPECT_TRUE(same_file(file(), expected_file(record + std::string(120 - record.size(), ' '))));

    PcFake next;
    next.add_drive('A');
    next.set_free('C', 512 * 2000);
    next.set_environment({"COMSPEC=C:\\COMMAND.COM"}, "A:\\INSTALL.COM");
    // The first ENTER accepts the target stored by setup, which is why the commands below begin
    // with a change to C:.
    next.type_keys("\rY ");
    ASSERT_EQ(run_installer(next, block_now()), 0);
    // With two disks the disk number is added to the stored name, so SCRIBX runs as SCRIBX1 and
    // then SCRIBX2. The change to C: comes before each of them and once more at the end.
    EXPECT_EQ(next.commands, (std::vector<std::string>{"C:", "A:\\SCRIBX1", "C:", "A:\\SCRIBX2", "C:"}));
}

TEST_F(Setup, AnswersAreStoredUpperCasedButTheCompletionMessage) {
    // The message keeps its leading space and its small letters. The size is stored as typed text,
    // just upper-cased, so 1e3 is not checked or converted when it is entered.
    ASSERT_EQ(setup({" Now type Go, then ENTER.", "c:\\app", "1", "y", "go", "y", "scribx.exe", "1e3",
                     "0", "0"}),
              0);
    EXPECT_EQ(visible(pc.transcript), visible(head + questions(true) + completed));
    std::string record = record_of({" Now type Go, then ENTER.", "1", "GO", "Y", "SCRIBX.EXE", "1E3",
                                    "Y", "0", "0", "C:\\APP"});
    EXPECT_EQ(visible(slot().substr(0, 120)), visible(record + std::string(120 - record.size(), ' ')));
    EXPECT_TRUE(same_file(file(), expected_file(record + std::string(120 - record.size(), ' '))));
}

TEST_F(Setup, EmptyKeystrokeAnswerSkipsTheExecuteQuestionAndKeepsItsValue) {
    std::vector<std::string> start = shipped_fields();
    // The Y exists only in the block given to the program, while the file still holds the shipped
    // one. Finding it in the written record shows that an unasked value is carried over from
    // memory and not from the file.
    start[installer::execute_keys] = "Y";
    std::vector<uint8_t> block = installer_testing::block_with_slot(record_of(start));
    ASSERT_EQ(setup({"m", "C:\\A", "1", "Y", "", "X.EXE", "0", "0", "0"}, block), 0);
    EXPECT_EQ(visible(pc.transcript), visible(head + questions(false) + completed));
    std::string record = record_of({"m", "1", "", "Y", "X.EXE", "0", "Y", "0", "0", "C:\\A"});
    EXPECT_TRUE(same_file(file(), expected_file(record + std::string(120 - record.size(), ' '))));
}

TEST_F(Setup, RecordOf125BytesGetsNoSpacesAndTheSlotKeepsItsTail) {
    // Filling stops at 120, so a record of 125 bytes is written as it is. The slot then ends with
    // its old bytes 125 to 129, which are 67890.
    std::string message(125 - 17, 'm');  // the other fields take 7 bytes and 10 separators
    ASSERT_EQ(setup({message, "C", "1", "Y", "", "A", "1", "7", "7"}), 0);
    std::string record = record_of({message, "1", "", "Y", "A", "1", "", "7", "7", "C"});
    ASSERT_EQ(record.size(), 125u);
    EXPECT_EQ(visible(slot()), visible(record + "67890"));
    EXPECT_TRUE(same_file(file(), expected_file(record)));
}

TEST_F(Setup, RecordOf130BytesFillsTheSlot) {
    // 113 letters and 17 other bytes give 130, the largest record that is accepted.
    std::string message(130 - 17, 'm');
    ASSERT_EQ(setup({message, "C", "1", "Y", "", "A", "1", "7", "7"}), 0);
    EXPECT_TRUE(same_file(file(), expected_file(record_of({message, "1", "", "Y", "A", "1", "", "7", "7", "C"}))));
}

TEST_F(Setup, RecordLongerThanTheSlotIsRefusedAndNothingIsWritten) {
    std::string message(131 - 17, 'm');
    ASSERT_EQ(setup({message, "C", "1", "Y", "", "A", "1", "7", "7"}), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + questions(false) + "\r\nInstallation Canceled!\r\n\r\n" +
                      " ERROR!  Settings need 131 bytes; the record slot holds 130!\r\n"));
    EXPECT_TRUE(same_file(file(), before));
    // The size is checked before the file is opened, so a refusal cannot leave a half-written
    // record.
    EXPECT_TRUE(pc.open_modes.empty());
}

TEST_F(Setup, LongestAnswersAreRefusedWithoutOverrun) {
    std::vector<std::string> answers(10, std::string(127, 'z'));
    ASSERT_EQ(setup(answers), 0);
    // Ten fields of 127 bytes and ten separators need 1280 bytes. The needed size is counted in
    // full although the slot is far smaller, and the count must not be held in a single byte.
    EXPECT_NE(pc.transcript.find(" ERROR!  Settings need 1280 bytes; the record slot holds 130!\r\n"),
              std::string::npos);
    EXPECT_TRUE(same_file(file(), before));
}

TEST_F(Setup, SecondRunWithTheSameAnswersLeavesTheFileAsTheFirst) {
    std::vector<std::string> answers = {" Hi", "D:\\X", "3", "N", "k", "Y", "", "1000", "23", "78"};
    ASSERT_EQ(setup(answers), 0);
    std::string first = file();
    // Makes sure that the first run did change the file. Otherwise the comparison at the end would
    // also succeed if neither run wrote anything.
    EXPECT_NE(first, before);
    PcFake& again = pc;
    again.transcript.clear();
    ASSERT_EQ(setup(answers, block_now()), 0);
    EXPECT_TRUE(same_file(file(), first));
}

TEST_F(Setup, NoInstallerFileInTheCurrentDirectory) {
    pc.set_current_directory('C', "\\");
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + questions(false) +
                      " ERROR!  INSTALL.COM not found here or in use; settings not saved!\r\n" + completed));
    EXPECT_TRUE(same_file(file(), before));
    // A missing file must not be created, since it would then hold a record without a program
    // around it.
    EXPECT_EQ(pc.find("C:\\INSTALL.COM"), nullptr);
}

TEST_F(Setup, InstallerFileHeldByAnotherProgram) {
    pc.locked = true;
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + questions(false) +
                      " ERROR!  INSTALL.COM not found here or in use; settings not saved!\r\n" + completed));
    EXPECT_TRUE(same_file(file(), before));
}

TEST_F(Setup, MarkerOutsideTheLastTwoThousandBytes) {
    // From the first marker letter to the end of the block there are 157 - 4 = 153 bytes, and 1977
    // follow. The marker thus begins 2130 bytes before the end of the file, outside the window.
    place_file(filler(100) + shipped_block + filler(2000 - 13 - 10));
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_EQ(visible(pc.transcript),
              visible(head + questions(false) +
                      " ERROR!  INSTALL.COM holds no settings block; settings not saved!\r\n" + completed));
    EXPECT_TRUE(same_file(file(), before));
    // The file had been opened for the search, so it must be closed on this way out too.
    EXPECT_EQ(pc.open_handles(), 0);
}

TEST_F(Setup, MarkerAtTheEdgeOfTheWindowIsFound) {
    // The first marker letter is the window's first byte.
    place_file(filler(100) + shipped_block.substr(0, 4) + shipped_block.substr(4) +
               filler(2000 - (installer::settings_block_size - 4)));
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_TRUE(same_file(file(), expected_file(std::string(10, '\xB3') + std::string(110, ' '))));
}

TEST_F(Setup, ShortInstallerFileIsSearchedFromItsStart) {
    // The file is 157 bytes long, less than the window. The search must start at offset 0, because
    // 2000 bytes back from the end would lie before the file.
    place_file(shipped_block);
    ASSERT_EQ(setup(std::vector<std::string>(9, "")), 0);
    EXPECT_TRUE(same_file(file(), expected_file(std::string(10, '\xB3') + std::string(110, ' '))));
}

struct ScanCase {
    const char* name;
    std::string bytes;
    int found_after;  // bytes read when the marker completes; -1: never
};

class MarkerScan : public testing::TestWithParam<ScanCase> {};

TEST_P(MarkerScan, FindsTheMarkerByTheResumeRule) {
    installer::MarkerScan scan;
    // The scan keeps its progress between steps, so it has to be started before the first byte is
    // given to it.
    installer::marker_scan_start(scan);
    int found = -1;
    // The loop ends at the first hit, and i + 1 turns the index into a number of bytes read. For
    // two letters in front of the 13-byte marker that is 15.
    for (size_t i = 0; i < GetParam().bytes.size() && found < 0; ++i) {
        if (installer::marker_scan_step(scan, static_cast<uint8_t>(GetParam().bytes[i]))) {
            found = static_cast<int>(i + 1);
        }
    }
    EXPECT_EQ(found, GetParam().found_after);
}

const std::string M = std::string("Patch") + "Location";

// In broken_then_whole the X ends the partial match and the marker after it is found at 9 + 13 =
// 22. In restart_on_mismatching_p the second P breaks the match and is used up by that, so the
// letters after it no longer have a P to begin with.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerScan,
    testing::Values(ScanCase{"plain", "ab" + M + "cd", 15}, ScanCase{"at_start", M, 13},
                    ScanCase{"lower_case", "patchlocation", -1},
                    ScanCase{"broken_then_whole", "PatchLocX" + M, 22},
                    // The byte that breaks a partial match is not looked at
                    // again as a first letter.
                    ScanCase{"restart_on_mismatching_p", "Patc" + M, -1},
                    ScanCase{"restart_after_p", "PaP" + M.substr(1), -1},
                    ScanCase{"none", "PatchLocatio", -1}),
    test_support::CaseName());

TEST(BuildRecord, FillsTo120AndCountsPastTheSlot) {
    installer::Settings s;
    for (installer::Text& f : s.fields) installer::text_clear(f);
    // Eight bytes more than the slot, filled with 0xEE, serve as a guard: a write beyond the slot
    // would change one of them.
    uint8_t slot[installer::record_slot_size + 8];
    for (uint8_t& b : slot) b = 0xEE;
    EXPECT_EQ(installer::build_record(s, slot), 120);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), 120), std::string(10, '\xB3') + std::string(110, ' '));
    // A filled record ends at 120, so the rest of the slot must be left as it was. This is what
    // keeps the old tail in the file.
    EXPECT_EQ(slot[120], 0xEE);

    s.fields[installer::completion_message] = installer_testing::text(std::string(127, 'a'));
    s.fields[installer::default_target] = installer_testing::text("c:\\x");
    // The result is the size needed, 127 + 4 + 10 = 141, even though the slot holds 130. Writing
    // stops at the slot's end while counting goes on, which lets the caller refuse the record and
    // name its size.
    EXPECT_EQ(installer::build_record(s, slot), 127 + 4 + 10);
    // Nothing is written past the slot.
    EXPECT_EQ(slot[installer::record_slot_size], 0xEE);
}

}  // namespace
