// The command tail: switch words, directory words, and the target directory
// that results.
#include <gtest/gtest.h>

#include "extractor/driver.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"

namespace {

// The last three fields are the expected overwrite_all, use_paths and skip_continue, in that
// order.
struct TailCase {
    const char* name;
    const char* tail;  // as DOS passes it, without length byte and CR
    const char* target;
    uint8_t w, p, n;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

// The tail is read through the program's PSP, as under DOS, and not handed over as a string. No
// case here may set target_too_long.
TEST_P(CommandTail, GivesSwitchesAndTarget) {
    const TailCase& c = GetParam();
    test_support::FakeServices dos;
    dos.set_command_tail(c.tail);
    extractor::Settings s;
    extractor::parse_command_tail(dos.system_area(dos.psp_segment()), s);
    EXPECT_STREQ(s.target_directory, c.target);
    EXPECT_EQ(s.overwrite_all, c.w);
    EXPECT_EQ(s.use_paths, c.p);
    EXPECT_EQ(s.skip_continue, c.n);
    EXPECT_EQ(s.target_too_long, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, CommandTail,
    ::testing::Values(TailCase{"empty", "", "", 0, 0, 0},
                      TailCase{"drive_only", " D:", "D:", 0, 0, 0},
                      TailCase{"drive_root", " D:\\", "D:\\", 0, 0, 0},
                      TailCase{"rooted_directory", " \\TOOLS", "\\TOOLS\\", 0, 0, 0},
                      TailCase{"relative_directory", " SUB", "SUB\\", 0, 0, 0},
                      TailCase{"last_directory_counts", " D:\\X /W E:\\Y", "E:\\Y\\", 1, 0, 0},
                      TailCase{"lower_case_switches", " /w /p", "", 1, 1, 0},
                      TailCase{"all_three_switches", " /W /P /N", "", 1, 1, 1},
                      TailCase{"letters_behind_switch", " /Wxyz D:\\OUT", "D:\\OUT\\", 1, 0, 0},
                      TailCase{"unknown_switch", " /X", "", 0, 0, 0},
                      TailCase{"space_behind_slash", " / W", "W\\", 0, 0, 0},
                      TailCase{"tab_inside_switch_word", " /W\tD:\\OUT", "", 1, 0, 0},
                      TailCase{"lone_slash", " /", "", 0, 0, 0},
                      TailCase{"tab_before_and_inside_switch_word", "\t/n\tOUT", "", 0, 0, 1},
                      TailCase{"tab_ends_directory_word", " OUT\t/P", "OUT\\", 0, 1, 0},
                      TailCase{"slash_inside_directory_word", " A/B", "A/B\\", 0, 0, 0},
                      TailCase{"two_letters_in_one_switch", " /PW", "", 0, 1, 0},
                      TailCase{"runs_of_spaces", "   spaced   out  ", "out\\", 0, 0, 0}),
    test_support::CaseName());

// The limit depends on the last character: 79 characters fit when the last is a backslash, but 79
// without one would need 81 bytes with the added backslash and the NUL.
TEST(CommandTail, DirectoryWordsUpToTheBufferFit) {
    const std::string fits78(78, 'D');                       // + "\" + NUL = 80
    const std::string fits79 = std::string(78, 'D') + "\\";  // + NUL = 80
    const std::string long79(79, 'D');
    struct Case {
        std::string word;
        bool too_long;
    };
    for (const Case& c : {Case{fits78, false}, Case{fits79, false}, Case{long79, true},
                          Case{std::string(120, 'E'), true}}) {
        test_support::FakeServices dos;
        dos.set_command_tail(" " + c.word);
        extractor::Settings s;
        extractor::parse_command_tail(dos.system_area(dos.psp_segment()), s);
        EXPECT_EQ(s.target_too_long, c.too_long) << c.word.size();
        // Only the leading part is compared, because the 78-character word comes back with a
        // backslash added. For a word that is too long, the flag alone is checked and nothing is
        // expected of the target's contents.
        if (!c.too_long) {
            EXPECT_EQ(std::string(s.target_directory).substr(0, c.word.size()), c.word);
        }
    }
}

// The flag belongs to the last directory word, not to the whole tail: the 100 letters exceed the
// buffer, and OK must then clear the flag as well as set the target.
TEST(CommandTail, ALaterShortWordReplacesATooLongOne) {
    test_support::FakeServices dos;
    dos.set_command_tail(" " + std::string(100, 'L') + " OK");
    extractor::Settings s;
    extractor::parse_command_tail(dos.system_area(dos.psp_segment()), s);
    EXPECT_EQ(s.target_too_long, 0);
    EXPECT_STREQ(s.target_directory, "OK\\");
}

}  // namespace
