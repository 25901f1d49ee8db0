// The PC's keyboard side: the BIOS buffer, the DOS console input calls
// (01h, 06h, 0Ah) over it, headless keystrokes, CTRL-BREAK and the end of
// input.
#include <gtest/gtest.h>

#include "platform/host/pc/keys.h"
#include "tests/pc/test_pc.h"
#include "tests/support/case_name.h"

namespace pc_test {
namespace {

// ---- buffered input (0Ah) ---------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<uint16_t> waiting;  // keys already in the BIOS buffer
    std::string input;              // keystrokes on standard input
    uint8_t size;                   // buffer[0]
    std::string template_text;      // buffer[1..] on entry ("" = no template)
    std::string line;               // expected result (without the CR)
    std::string screen_row;         // expected text of the prompt row afterwards
    uint32_t beeps;
};

class BufferedInput : public ::testing::TestWithParam<LineCase> {};

TEST_P(BufferedInput, ReadsEditsAndEchoes) {
    const LineCase& tc = GetParam();
    TestPc pc(tc.input);
    for (uint16_t k : tc.waiting) pc.stuff({k});
    pc.print("> ");
    uint8_t buffer[260] = {};
    buffer[0] = tc.size;
    buffer[1] = static_cast<uint8_t>(tc.template_text.size());
    std::memcpy(buffer + 2, tc.template_text.data(), tc.template_text.size());
    buffer[2 + tc.template_text.size()] = 13;
    pc.console().buffered_input(buffer);
    EXPECT_FALSE(pc.console().take_break());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), buffer[1]), tc.line);
    EXPECT_EQ(buffer[2 + buffer[1]], 13);
    EXPECT_EQ(pc.row_text(0), tc.screen_row);
    EXPECT_EQ(pc.image()->beeps, tc.beeps);
    // ENTER echoes CR only: the caller moves to the next line itself.
    EXPECT_EQ(pc.cursor().second, 0);
}

std::vector<uint16_t> typed(const std::string& s) {
    std::vector<uint16_t> keys;
    for (unsigned char c : s) keys.push_back(key_for_character(c));
    return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedInput,
    ::testing::Values(
        LineCase{"waiting_keys_come_first", typed("C:\\SCRIBX"), "\n", 128, "", "C:\\SCRIBX",
                 "> C:\\SCRIBX", 0},
        LineCase{"waiting_keys_then_typed", typed("C:\\"), "DIR\n", 128, "", "C:\\DIR", "> C:\\DIR", 0},
        LineCase{"enter_waiting_too", typed("AB\r"), "XY\n", 128, "", "AB", "> AB", 0},
        LineCase{"backspace_deletes_last", {}, "ABC\x7f\x7f" "D\n", 128, "", "AD", "> AD", 0},
        LineCase{"ctrl_h_deletes_last", {}, "AB\bC\n", 128, "", "AC", "> AC", 0},
        LineCase{"left_arrow_deletes_last", typed("C:\\SCRIBX"), "\x1b[D\x1b[DYZ\n", 128, "",
                 "C:\\SCRIYZ", "> C:\\SCRIYZ", 0},
        LineCase{"backspace_on_empty_line_does_nothing", {}, "\x7f" "A\n", 128, "", "A", "> A", 0},
        LineCase{"template_f3_copies_rest", {}, "\x1bOR\n", 128, "HELLO", "HELLO", "> HELLO", 0},
        LineCase{"template_f1_and_right_copy_one", {}, "\x1bOP\x1b[CX\x1bOR\n", 128, "HELLO",
                 "HEXLO", "> HEXLO", 0},
        LineCase{"template_delete_skips_one", {}, "\x1b[3~\x1bOR\n", 128, "HELLO", "ELLO", "> ELLO", 0},
        LineCase{"template_f2_copies_up_to", {}, "\x1bOQL\n", 128, "HELLO", "HE", "> HE", 0},
        LineCase{"no_template_f3_nothing", {}, "\x1bORA\n", 128, "", "A", "> A", 0},
        // Insert mode keeps the template for typed characters only: F3 then
        // copies the rest once, it does not repeat the first character.
        LineCase{"template_insert_then_f3", {}, "\x1b[2~XY\x1bOR\n", 128, "HELLO", "XYHELLO",
                 "> XYHELLO", 0},
        LineCase{"template_insert_then_f1_twice", {}, "\x1b[2~\x1bOP\x1bOP\n", 128, "HELLO", "HE",
                 "> HE", 0},
        LineCase{"control_character_echoed_with_caret", {}, "A\x01" "B\n", 128, "", "A\x01" "B",
                 "> A^AB", 0},
        LineCase{"backspace_erases_both_caret_columns", {}, "A\x01\x7f" "B\n", 128, "", "AB", "> AB", 0},
        LineCase{"size_5_takes_4", {}, "ABCDEF\n", 5, "", "ABCD", "> ABCD", 2},
        LineCase{"limit_128_takes_127", {}, std::string(130, 'A') + "\n", 128, "",
                 std::string(127, 'A'), "> " + std::string(78, 'A'), 3}),
    test_support::CaseName());

TEST(BufferedInput, EscapeCancelsTheLineAndGoesOnBelow) {
    TestPc pc("ABC\x1b" "XY\n");
    pc.print("> ");
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), buffer[1]), "XY");
    EXPECT_EQ(pc.row_text(0), "> ABC\\");
    EXPECT_EQ(pc.row_text(1), "  XY");  // the new line starts under the old one
}

TEST(BufferedInput, LineLongerThanTheRowWrapsOnScreen) {
    TestPc pc(std::string(100, 'B') + "\n");
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_EQ(buffer[1], 100);
    EXPECT_EQ(pc.row_text(0), std::string(80, 'B'));
    EXPECT_EQ(pc.row_text(1), std::string(20, 'B'));
}

TEST(BufferedInput, EchoIsInTheTranscript) {
    TestPc pc("ab\x7f" "c\n");
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_EQ(pc.transcript(), "ab\b \bc\r");
}

struct BreakCase {
    const char* name;
    std::string input;
};

class BufferedInputBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BufferedInputBreak, EndsTheCallWithABreak) {
    TestPc pc(GetParam().input);
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_TRUE(pc.console().take_break());
    EXPECT_FALSE(pc.console().take_break());  // reported once
    EXPECT_TRUE(pc.machine().keyboard_contents().empty());  // the 0000h key went with it
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferedInputBreak,
                         ::testing::Values(BreakCase{"ctrl_c", "AB\x03" "CD\n"},
                                           BreakCase{"end_of_input_without_enter", "AB"},
                                           BreakCase{"no_input_at_all", ""}),
                         test_support::CaseName());

// ---- direct console input (06h) and input with echo (01h) -----------------

TEST(DirectInput, NoKeyOrdinaryKeyExtendedKey) {
    TestPc pc;
    // Nothing waiting: at once, no key (the input has not been polled twice).
    DirectKey k = pc.console().direct_console_in();
    EXPECT_FALSE(k.available);
    pc.stuff({key_for_character('y'), key::extended(key::f1)});
    k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 'y');
    k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 0);
    k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, key::f1);
    EXPECT_EQ(pc.row_text(0), "");  // no echo
}

TEST(DirectInput, HeadlessKeystrokesArriveOnlyWhenAsked) {
    TestPc pc("q\x1b[A");
    DirectKey k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 'q');
    // The arrow is still on standard input, not yet in the buffer.
    EXPECT_TRUE(pc.machine().keyboard_contents().empty());
    k = pc.console().direct_console_in();
    EXPECT_EQ(k.ch, 0);
    k = pc.console().direct_console_in();
    EXPECT_EQ(k.ch, key::up);
}

// CTRL-F4 puts the next disk into the drives with disk sets: the PC
// counts it, and the program asking for a key gets the key behind it.
TEST(DirectInput, DiskChangeKeyGoesToTheDrivesNotTheProgram) {
    TestPc pc("\x1b[1;5S\x1b[1;5Sq");
    pc.image()->dos.disk_count[0] = 3;  // A: holds a set of three disks
    DirectKey k{};
    for (int polls = 0; polls < 4 && !k.available; ++polls) k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 'q');
    EXPECT_EQ(pc.image()->dos.disk_changes[0], 2);
    EXPECT_EQ(pc.image()->dos.disk_in_drive[0], 2);
    EXPECT_TRUE(pc.machine().keyboard_contents().empty());
}

TEST(DirectInput, PollingOnAtEndOfInputIsABreak) {
    TestPc pc("");
    EXPECT_FALSE(pc.console().direct_console_in().available);
    // Polled again with nothing in between: a program waiting for a key
    // that will never come gets the CTRL-BREAK key, and its next output the break.
    DirectKey k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 0);
    EXPECT_EQ(pc.console().direct_console_in().ch, 0);
    pc.print("x");
    EXPECT_EQ(pc.row_text(0), "");  // the break comes before the output
    EXPECT_TRUE(pc.console().take_break());
}

TEST(DirectInput, DoesNotLookForTheBreak) {
    TestPc pc;
    pc.console().press_break();
    DirectKey k = pc.console().direct_console_in();
    EXPECT_TRUE(k.available);  // the 0000h key the BIOS leaves
    EXPECT_EQ(k.ch, 0);
    EXPECT_TRUE(pc.console().take_break());
}

TEST(InputWithEcho, EchoesOrdinaryKeysAndSplitsExtendedOnes) {
    TestPc pc;
    pc.stuff({key_for_character('n'), key::extended(key::del)});
    EXPECT_EQ(pc.console().console_in_echo(), 'n');
    EXPECT_EQ(pc.console().console_in_echo(), 0);
    EXPECT_EQ(pc.console().console_in_echo(), key::del);
    EXPECT_EQ(pc.row_text(0), "n");
}

TEST(InputWithEcho, EndOfInputIsABreak) {
    TestPc pc("");
    pc.console().console_in_echo();
    EXPECT_TRUE(pc.console().take_break());
}

// ---- the BIOS buffer ---------------------------------------------------------

TEST(KeyboardBuffer, HoldsFifteenKeysThenBeeps) {
    TestPc pc;
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc.console().press(key_for_character('a'))) << i;
    EXPECT_FALSE(pc.console().press(key_for_character('b')));
    EXPECT_EQ(pc.image()->beeps, 1u);
    EXPECT_EQ(pc.machine().keyboard_contents().size(), 15u);
}

TEST(KeyboardBuffer, KeysAProgramStoresDirectlyAreRead) {
    // As the installer's stuff_keys does: head 001Eh, tail behind the words.
    TestPc pc("typed\n");
    uint8_t* bda = pc.console().machine_segment(0x40);
    pc.console().disable_interrupts();
    const char* text = "C:\\X";
    for (int i = 0; i < 4; ++i) {
        bda[0x1E + i * 2] = static_cast<uint8_t>(text[i]);
        bda[0x1F + i * 2] = 0;
    }
    bda[0x1E + 8] = 13;
    bda[0x1F + 8] = 0;
    bda[0x1A] = 0x1E;
    bda[0x1B] = 0;
    bda[0x1C] = 0x1E + 10;
    bda[0x1D] = 0;
    pc.console().enable_interrupts();
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), buffer[1]), "C:\\X");
    // Standard input was not touched: its keys are still there for the next read.
    buffer[1] = 0;
    pc.console().buffered_input(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), buffer[1]), "typed");
}

TEST(KeyboardBuffer, NonsensePointersReadAsEmpty) {
    TestPc pc;
    uint8_t* bda = pc.console().machine_segment(0x40);
    bda[0x1A] = 0x1E;
    bda[0x1C] = 0x80;  // outside the buffer
    EXPECT_FALSE(pc.console().direct_console_in().available);
    EXPECT_EQ(bda[0x1C], 0x1E);
}

TEST(KeyboardBuffer, BreakEmptiesItAndLeavesTheBreakKey) {
    TestPc pc;
    pc.stuff({key_for_character('a'), key_for_character('b')});
    pc.console().press_break();
    EXPECT_EQ(pc.machine().keyboard_contents(), std::vector<uint16_t>{0x0000});
    EXPECT_EQ(pc.console().machine_segment(0x40)[0x71] & 0x80, 0x80);
}

TEST(BreakCatcher, ProgramThatCatchesBreaksGetsAnEmptyLine) {
    TestPc pc("AB\x03");
    pc.console().set_break_catcher(true);
    uint8_t buffer[130] = {128, 0, 13};
    pc.console().buffered_input(buffer);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_FALSE(pc.console().take_break());
    EXPECT_EQ(pc.console().caught_break(), PcConsole::Caught::break_key);
    pc.console().buffered_input(buffer);
    EXPECT_EQ(pc.console().caught_break(), PcConsole::Caught::end_of_input);
}

// ---- host bytes to keys ---------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string bytes;
    bool lf_is_enter, utf8;
    std::vector<uint16_t> keys;  // 0xFFFF stands for the break
};

class Decoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoder, BytesToBiosKeys) {
    const DecodeCase& tc = GetParam();
    KeyDecoder d(tc.lf_is_enter, tc.utf8);
    std::vector<KeyEvent> events;
    for (unsigned char b : tc.bytes) d.feed(b, events);
    d.resolve_pending(events);
    std::vector<uint16_t> got;
    for (const KeyEvent& e : events) got.push_back(e.is_break ? 0xFFFF : e.key);
    EXPECT_EQ(got, tc.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decoder,
    ::testing::Values(
        DecodeCase{"letters_digits", "aZ1 ", true, false, {0x1E61, 0x2C5A, 0x0231, 0x3920}},
        DecodeCase{"lf_is_enter_headless", "\n\r", true, false, {0x1C0D, 0x1C0D}},
        DecodeCase{"lf_is_ctrl_enter_on_terminal", "\n", false, true, {0x1C0A}},
        DecodeCase{"backspace_both_forms", "\x7f\b", true, false, {0x0E08, 0x0E08}},
        DecodeCase{"ctrl_c_is_break", "\x03", true, false, {0xFFFF}},
        DecodeCase{"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", false, true, {0x4800, 0x5000, 0x4D00, 0x4B00}},
        DecodeCase{"home_end_both_forms", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", false, true,
                   {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
        DecodeCase{"insert_delete_pages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", false, true,
                   {0x5200, 0x5300, 0x4900, 0x5100}},
        DecodeCase{"f1_to_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", false, true, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        DecodeCase{"f5_to_f10_tilde", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", false, true,
                   {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        DecodeCase{"linux_console_f1", "\x1b[[A\x1b[[E", false, true, {0x3B00, 0x3F00}},
        DecodeCase{"ctrl_arrow_and_shift_f1", "\x1b[1;5D\x1b[1;2P", false, true, {0x7300, 0x5400}},
        // The disk change key, as xterm sends it and in the SS3 form.
        DecodeCase{"ctrl_f4_both_forms", "\x1b[1;5S\x1bO5S", true, false, {0x6100, 0x6100}},
        DecodeCase{"lone_escape", "\x1b", false, true, {0x011B}},
        DecodeCase{"escape_then_letter", "\x1bx", false, true, {0x011B, 0x2D78}},
        DecodeCase{"unknown_sequence_dropped", "\x1b[99xA", false, true, {0x1E41}},
        DecodeCase{"utf8_to_cp437", "\xc3\xa9\xe2\x96\x91", false, true, {0x0082, 0x00B0}},
        DecodeCase{"raw_cp437_headless", "\x82", true, false, {0x0082}},
        DecodeCase{"ctrl_letters", "\x01\x1a", true, false, {0x1E01, 0x2C1A}}),
    test_support::CaseName());

}  // namespace
}  // namespace pc_test
