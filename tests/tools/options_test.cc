// The command lines of the tool's commands: one table of options and
// numbers that each command reads the same way, with the message a user
// sees for each mistake.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using tool_test::tallyset;

// Runs the built tool with whole command lines and compares exit status and output text, so the
// rules for options and numbers are checked from outside the process. A row of each table becomes
// one test, which starts in a fresh temporary folder holding small input files. UsageError rows
// must fail before any work is done, while Accepted rows use unusual but valid spellings and must
// leave an output file. CommandTable checks the help text that UsageError relies on, because the
// expected usage there is fetched from the tool itself through help_of.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // args[0] is the command
    const char* message;            // the first line on standard error
};

// GoogleTest finds this overload by the argument's type when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// A usage error: exit status 2, nothing on standard output, the message,
// a blank line and the command's usage on standard error.
TEST_P(UsageError, SaysWhatIsWrongThenTheUsage) {
    // The macro has to stand in the test body itself: GTEST_SKIP returns from the function it is
    // in, so inside a helper it would leave the test running.
    NEED_TOOL();
    const UsageCase& c = GetParam();
    e2e::TempDir here;
    // Rows that name a.txt find it, so they can't fail for a missing file. Names such as a.arc,
    // A.COM and disk are not created, so those rows also require the mistake to be reported ahead
    // of a file that isn't there.
    e2e::write_file(here / "a.txt", "a\r\n");
    const e2e::Outcome o = tallyset(c.args, here.path());
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // The whole of standard error is compared, so an extra warning fails the case too. args[0]
    // must be present in every row, as help_of runs the tool a second time with that command and
    // --help.
    EXPECT_EQ(o.err, std::string(c.message) + "\n\n" + tool_test::help_of(c.args[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, UsageError,
    ::testing::ValuesIn(std::vector<UsageCase>{
        // An option whose value is missing was once reported as unknown.
        {"PackOutputWithoutName", {"pack", "a.txt", "-o"}, "tallyset pack: option '-o' needs a file name"},
        {"PackLongOutputWithoutName", {"pack", "a.txt", "--output"},
         "tallyset pack: option '--output' needs a file name"},
        {"PackMethodWithoutNumber", {"pack", "-o", "p.arc", "a.txt", "-m"},
         "tallyset pack: option '-m' needs a method"},
        {"PackCommentWithoutName", {"pack", "-o", "p.arc", "a.txt", "--comment"},
         "tallyset pack: option '--comment' needs a file name"},
        // Numbers are read whole: "10x" was once taken as 10.
        {"PackMethodWithLettersBehind", {"pack", "-m", "10x", "-o", "p.arc", "a.txt"},
         "tallyset pack: method '10x': give best, 2, 10 or 11"},
        {"PackMethodWithSign", {"pack", "-m", "+10", "-o", "p.arc", "a.txt"},
         "tallyset pack: method '+10': give best, 2, 10 or 11"},
        {"PackMethodWithSpace", {"pack", "-m", " 10", "-o", "p.arc", "a.txt"},
         "tallyset pack: method ' 10': give best, 2, 10 or 11"},
        {"PackMethodEmpty", {"pack", "-m", "", "-o", "p.arc", "a.txt"}, "tallyset pack: method '': give best, 2, 10 or 11"},
        {"PackMethodThatWrapsToTen", {"pack", "-m", "4294967306", "-o", "p.arc", "a.txt"},
         "tallyset pack: method '4294967306': give best, 2, 10 or 11"},
        {"PackMethodNotKnown", {"pack", "-m", "12", "-o", "p.arc", "a.txt"},
         "tallyset pack: method '12': give best, 2, 10 or 11"},
        {"PackUnknownOption", {"pack", "-x", "-o", "p.arc", "a.txt"}, "tallyset pack: unknown option '-x'"},
        {"PackFlagGivenAValue", {"pack", "--paths=yes", "-o", "p.arc", "a.txt"},
         "tallyset pack: option '--paths' takes no value"},
        {"PackWithoutArchive", {"pack", "a.txt"}, "tallyset pack: no archive named (-o ARCHIVE)"},
        {"PackWithoutFiles", {"pack", "-o", "p.arc"}, "tallyset pack: no files to pack"},
        {"EncodeWithoutMethod", {"encode", "a.txt"}, "tallyset encode: give the method with -m 10 or -m 11"},
        {"EncodeMethodWithLettersBehind", {"encode", "-m", "11z", "a.txt"},
         "tallyset encode: method '11z': give 10 or 11"},
        {"EncodeStoredMethod", {"encode", "-m", "2", "a.txt"}, "tallyset encode: method '2': give 10 or 11"},
        {"EncodeWithoutInput", {"encode", "-m", "10"}, "tallyset encode: no input file"},
        {"DecodeOutputWithoutName", {"decode", "-m", "10", "a.txt", "-o"},
         "tallyset decode: option '-o' needs a file name"},
        {"DecodeTwoInputs", {"decode", "-m", "10", "a.txt", "a.txt"}, "tallyset decode: more than one input file"},
        {"SfxOutputWithoutName", {"sfx", "a.arc", "-o"}, "tallyset sfx: option '-o' needs a file name"},
        {"SfxProgramWithoutName", {"sfx", "a.arc", "-o", "A.EXE", "--program"},
         "tallyset sfx: option '--program' needs a file name"},
        {"SfxWithoutArchive", {"sfx", "-o", "A.EXE"}, "tallyset sfx: no archive given"},
        {"SfxTwoArchives", {"sfx", "a.arc", "b.arc", "-o", "A.EXE"}, "tallyset sfx: more than one archive given"},
        {"SfxWithoutOutput", {"sfx", "a.arc"}, "tallyset sfx: no output named (-o FILE)"},
        {"ListWithoutFile", {"list"}, "tallyset list: no file given"},
        {"ListTwoFiles", {"list", "a.arc", "b.arc"}, "tallyset list: more than one file given"},
        {"TestUnknownOption", {"test", "--verbose", "a.arc"}, "tallyset test: unknown option '--verbose'"},
        // An option echoed back cannot drive the terminal.
        {"UnknownOptionShownEscaped", {"list", "-\x1B[2J"}, "tallyset list: unknown option '-\\x1B[2J'"},
        {"SettingsWithoutFile", {"settings"}, "tallyset settings: no installer file given"},
        {"SettingsTwoFiles", {"settings", "A.COM", "B.COM"}, "tallyset settings: unexpected argument 'B.COM'"},
        {"SettingsSetWithoutAssignments", {"settings", "A.COM", "--set"},
         "tallyset settings: --set needs FIELD=VALUE assignments"},
        {"DosDriveWithoutFolder", {"dos", "--drive"},
         "tallyset dos: option '--drive' needs a drive and folder (X=FOLDER)"},
        {"DosCommandWithoutText", {"dos", "-c"}, "tallyset dos: option '-c' needs a command"},
        {"DosboxMemoryWithoutNumber", {"dosbox", "--memory"},
         "tallyset dosbox: option '--memory' needs a number of paragraphs"},
        {"DosboxMemoryWithLettersBehind", {"dosbox", "--memory", "100k"},
         "tallyset dosbox: --memory takes paragraphs, 0 to 40960"},
        {"WebWithoutDisk", {"web", "-o", "site"}, "tallyset web: no disk folder given"},
        {"WebWithoutOutput", {"web", "disk"}, "tallyset web: no output folder named (-o OUT)"},
        {"WebTitleWithoutText", {"web", "disk", "-o", "site", "--title"},
         "tallyset web: option '--title' needs a text"},
        {"DosStrayArgument", {"dos", "C:\\"}, "tallyset dos: unexpected argument 'C:\\\\'"},
        {"DiskWithoutOutput", {"disk", "a.txt"}, "tallyset disk: no output folder named (-o OUT)"},
        {"DiskWithoutProduct", {"disk", "-o", "set"}, "tallyset disk: no product files or folders given"},
        {"DiskSettingWithoutValue", {"disk", "-o", "set", "a.txt", "--default-target"},
         "tallyset disk: option '--default-target' needs a path"},
        {"DiskClusterNotAPowerOfTwo", {"disk", "-o", "set", "--cluster-size", "1000", "a.txt"},
         "tallyset disk: --cluster-size takes a power of two from 512 to 65536"},
        {"DiskMarginWithPercentSign", {"disk", "-o", "set", "--margin", "10%", "a.txt"},
         "tallyset disk: --margin takes a percentage, 0 to 1000"},
        {"DiskWebOfHostPrograms", {"disk", "-o", "set", "--host", "--web", "site", "a.txt"},
         "tallyset disk: --web is for the DOS programs, which the page's DOSBox runs"},
    }),
    test_support::CaseName());

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    const char* made;  // the file the command must have written
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, WritesItsOutput) {
    NEED_TOOL();
    const AcceptedCase& c = GetParam();
    e2e::TempDir here;
    e2e::write_file(here / "a.txt", std::string(3000, 'a'));
    // Exists for the row with the double dash. Without "--" before it, the name would be read as
    // an option and refused, like -x in the UsageError table.
    e2e::write_file(here / "-x.txt", "dash\r\n");
    const e2e::Outcome o = tallyset(c.args, here.path());
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Only the file's existence is checked, not its contents. Joining the name to the folder gives
    // a full path, so an output called -m needs no special care here.
    EXPECT_EQ(::access((here / c.made).c_str(), F_OK), 0) << c.made;
}

// 010 must be read as decimal 10: taken as octal it would be 8, which is not a method pack
// accepts. In the row that writes a file called -m, the -o takes the next argument whatever it
// looks like, so the method stays 10 from the first -m.
INSTANTIATE_TEST_SUITE_P(
    Tool, Accepted,
    ::testing::ValuesIn(std::vector<AcceptedCase>{
        {"LongOptionWithEquals", {"pack", "--output=p.arc", "--method=11", "a.txt"}, "p.arc"},
        {"MethodWithLeadingZero", {"pack", "-m", "010", "-o", "p.arc", "a.txt"}, "p.arc"},
        {"OperandsAfterDoubleDash", {"pack", "-o", "p.arc", "--", "-x.txt"}, "p.arc"},
        {"OutputNamedLikeAnOption", {"encode", "-m", "10", "-o", "-m", "a.txt"}, "-m"},
        {"OptionsAfterTheOperand", {"encode", "a.txt", "-o", "a.m11", "-m", "11"}, "a.m11"},
    }),
    test_support::CaseName());

class CommandTable : public ::testing::TestWithParam<const char*> {};

// Every command is reachable by its name, listed by `tallyset --help`, and
// explains itself.
TEST_P(CommandTable, ListedAndExplained) {
    NEED_TOOL();
    const std::string name = GetParam();
    e2e::TempDir here;
    const e2e::Outcome all = tallyset({"--help"}, here.path());
    EXPECT_EQ(all.code, 0);
    // The line break, the two spaces and the space behind the name pin a whole entry at the start
    // of a line. A bare search for "dos" would also succeed on the entry for "dosbox".
    EXPECT_NE(all.out.find("\n  " + name + " "), std::string::npos) << all.out;
    const e2e::Outcome own = tallyset({name, "--help"}, here.path());
    EXPECT_EQ(own.code, 0);
    // help_of returns standard output alone, so help text sent to standard error would be lost to
    // the UsageError comparison.
    EXPECT_EQ(own.err, "");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(own.out.rfind("usage: tallyset " + name + " ", 0), 0u) << own.out;
}

// The names are written out by hand, so a new command is not tested until it is added here. The
// parameter is a plain string without a name field, hence the lambda; it can serve as the test
// name because GoogleTest allows letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Tool, CommandTable,
                         ::testing::Values("decode", "disk", "dos", "dosbox", "encode", "extract", "list", "pack", "settings", "sfx", "test",
                                           "web"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A plain TEST can share this name with the fixture above, because the parameterised suite is
// registered as Tool/CommandTable and the two never mix.
TEST(CommandTable, UnknownCommandIsNamedEscaped) {
    NEED_TOOL();
    e2e::TempDir here;
    const e2e::Outcome o = tallyset({"unpack\x07"}, here.path());
    EXPECT_EQ(o.code, 2);
    // Just the first line is compared, leaving what follows it unchecked. The BEL byte must come
    // back as the four characters \x07.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "tallyset: unknown command 'unpack\\x07'");
}

}  // namespace
