// The process side: memory blocks over the chain of control blocks, the PSP
// with its command tail and FCBs, the environment block with the program's
// own path, the DOS version and file-name parsing.
#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

// The control block that sits in the paragraph right before each memory block. The kind is 'M'
// when another block follows and 'Z' for the last; owner 0 means free. The size is in paragraphs
// of 16 bytes and leaves out the control block itself.
struct Mcb {
    uint8_t kind;
    uint16_t owner;
    uint16_t size;
};

// Takes the segment of the control block, so callers pass a block's own segment less one.
Mcb mcb_at(HostServices& dos, uint16_t seg) {
    const SystemArea m = dos.system_area(seg);
    return Mcb{m.get8(0), m.get16(1), m.get16(3)};
}

// Asks for more than there can be. The request fails with 8, not enough memory, and carries the
// size of the largest free block, so the chain can be measured without taking anything from it.
uint16_t largest_free(HostServices& dos) {
    const Result r = dos.allocate_memory(0xFFFF);
    EXPECT_EQ(r.error, 8);
    return r.value;
}

// The self-extractor's start: its block shrunk to 1,024 paragraphs, then the
// state block of 2,514. The memory setting counts the program's block at
// start, so the largest free block is then the setting less 3,540.
TEST(Memory, SettingGivesTheLargestFreeBlockAfterTheExtractorsStart) {
    for (const uint32_t setting : {4540u, 4417u}) {
        Machine m;
        // Set before the first call of dos(), so that the memory is laid out with it.
        m.settings().memory = setting;
        HostServices& dos = m.dos();
        EXPECT_EQ(mcb_at(dos, dos.psp_segment() - 1).size, setting);
        EXPECT_EQ(largest_free(dos), 0) << "the program holds everything at start";
        EXPECT_EQ(dos.resize_memory(dos.psp_segment(), 1024), 0);
        // The program keeps 1,024 paragraphs, and the free block behind it needs one for its
        // control block: 4,540 leaves 3,515. The next block takes 2,514 and one more, which leaves
        // 1,000, or 877 for the setting of 4,417.
        EXPECT_EQ(largest_free(dos), setting - 1025);
        ASSERT_EQ(dos.allocate_memory(2514).error, 0);
        EXPECT_EQ(largest_free(dos), setting - 3540);
    }
}

TEST(Memory, DefaultIsConventionalMemoryLessWhatDosHolds) {
    Machine m;
    HostServices& dos = m.dos();
    const uint16_t psp = dos.psp_segment();
    // The word at offset 2 of the PSP is the first segment past the program's memory. Segment
    // A000h times 16 bytes is 640 KiB.
    const uint16_t top = dos.system_area(psp).get16(2);
    EXPECT_EQ(top, 0xA000) << "memory ends at 640 KiB";
    EXPECT_EQ(mcb_at(dos, psp - 1).size, 0xA000 - psp);
    EXPECT_GT(0xA000 - psp, 0x8000) << "well over 512 KiB for the program";
}

TEST(Memory, ChainLikeDos) {
    Machine m;
    m.settings().memory = 5000;
    HostServices& dos = m.dos();
    const uint16_t psp = dos.psp_segment();
    // The word at offset 2Ch of the PSP is the segment of the environment.
    const uint16_t env = dos.system_area(psp).get16(0x2C);
    const Mcb env_mcb = mcb_at(dos, env - 1);
    EXPECT_EQ(env_mcb.kind, 'M');
    EXPECT_EQ(env_mcb.owner, psp);
    EXPECT_EQ(env + env_mcb.size, psp - 1) << "the environment lies right before the program's block";
    EXPECT_EQ(mcb_at(dos, psp - 1).kind, 'Z');

    ASSERT_EQ(dos.resize_memory(psp, 100), 0);
    const Result a = dos.allocate_memory(200);
    const Result b = dos.allocate_memory(300);
    ASSERT_EQ(a.error, 0);
    ASSERT_EQ(b.error, 0);
    EXPECT_EQ(a.value, psp + 101) << "first fit, right behind the program";
    EXPECT_EQ(b.value, a.value + 201);
    EXPECT_EQ(mcb_at(dos, a.value - 1).owner, psp);
    // Each block costs its size and one paragraph: 100 for the program, 201 and 301 for the two
    // blocks, and 1 for the control block of what is left, so 4,397 are free.
    EXPECT_EQ(largest_free(dos), 5000 - 100 - 201 - 301 - 1);
    // A shrunk block gives its tail back; growing takes it again.
    EXPECT_EQ(dos.resize_memory(a.value, 50), 0);
    EXPECT_EQ(mcb_at(dos, a.value + 50).owner, 0);
    // Of 200 paragraphs 50 are kept and one becomes the new control block, which leaves 149.
    // Growing back joins all of them again: 50 + 1 + 149 = 200.
    EXPECT_EQ(mcb_at(dos, a.value + 50).size, 149);
    EXPECT_EQ(dos.resize_memory(a.value, 200), 0);
    EXPECT_EQ(mcb_at(dos, a.value - 1).size, 200);
    // A block that cannot grow as far as asked is left as large as it can be.
    EXPECT_EQ(dos.resize_memory(b.value, 0xF000), 8);
    EXPECT_EQ(mcb_at(dos, b.value - 1).size, 5000 - 101 - 201) << "all behind the first block";
    EXPECT_EQ(mcb_at(dos, b.value - 1).kind, 'Z');
    EXPECT_EQ(largest_free(dos), 0);
    EXPECT_EQ(dos.resize_memory(b.value + 1, 10), 9) << "not a block";
}

TEST(Memory, DamagedChainIsReported) {
    Machine m;
    HostServices& dos = m.dos();
    ASSERT_EQ(dos.resize_memory(dos.psp_segment(), 1024), 0);
    const Result a = dos.allocate_memory(10);
    ASSERT_EQ(a.error, 0);
    // A control block must start with 'M' or 'Z'. With any other letter the chain cannot be
    // followed, and both calls report 7 instead of using the sizes in it.
    dos.system_area(a.value - 1).put8(0, 'X');
    EXPECT_EQ(dos.allocate_memory(5).error, 7);
    EXPECT_EQ(dos.resize_memory(a.value, 5), 7);
}

TEST(Memory, EverySegmentAndOffsetStaysInside) {
    Machine m;
    // The highest segment with the highest offset is FFFF0h + FFFFh = 10FFEFh, which lies above
    // the first megabyte.
    const SystemArea last = m.dos().system_area(0xFFFF);
    last.put8(0xFFFF, 1);  // FFFF:FFFF, ten bytes short of 1 MiB + 64 KiB
    EXPECT_EQ(last.get8(0xFFFF), 1);
}

// The program's own name is left out and a space goes before each argument, so the tail begins
// with one. A tab inside an argument stays as it is. The cut to 126 counts that first space, which
// leaves 125 of the 200 letters.
TEST(CommandTail, HostArgumentsJoinedBySingleSpaces) {
    std::string long_arg(200, 'x');
    char prog[] = "scribx", w[] = "/W", tab[] = "a\tb", dir[] = "D:\\OUT";
    char* args[] = {prog, w, tab, dir, nullptr};
    EXPECT_EQ(command_tail_from_arguments(4, args), " /W a\tb D:\\OUT");
    char* none[] = {prog, nullptr};
    EXPECT_EQ(command_tail_from_arguments(1, none), "");
    char* longer[] = {prog, long_arg.data(), nullptr};
    EXPECT_EQ(command_tail_from_arguments(2, longer), " " + std::string(125, 'x')) << "cut to 126";
}

// The PSP starts with the bytes of INT 20h. The tail's length is at 80h and its text from 81h,
// ended by a carriage return that the length does not count. The first two arguments are also
// parsed into the FCBs at 5Ch and 6Ch, where drive 0 means the current one and "*" is spelled out
// as question marks.
TEST(Psp, CommandTailAndFcbsAsDosLeavesThem) {
    Machine m;
    m.command_tail = " a:foo.txt *.BAK /W";
    HostServices& dos = m.dos();
    const uint8_t* const p = dos.system_area(dos.psp_segment()).host_memory();
    EXPECT_EQ(p[0], 0xCD);
    EXPECT_EQ(p[1], 0x20);
    const std::string tail(reinterpret_cast<const char*>(p + 0x81), p[0x80]);
    EXPECT_EQ(tail, " a:foo.txt *.BAK /W");
    EXPECT_EQ(p[0x81 + p[0x80]], 0x0D);
    EXPECT_EQ(p[0x5C], 1) << "drive A:";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x5D), 11), "FOO     TXT");
    EXPECT_EQ(p[0x6C], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x6D), 11), "????????BAK");
    // The transfer area shares its bytes with the command tail, so a program has to read its tail
    // before anything is transferred there.
    EXPECT_EQ(dos.get_dta().ptr, p + 0x80) << "the default transfer area";
}

TEST(Psp, TailLongerThanDosTakesIsCut) {
    Machine m;
    m.command_tail = std::string(200, 'y');
    HostServices& dos = m.dos();
    const uint8_t* const p = dos.system_area(dos.psp_segment()).host_memory();
    EXPECT_EQ(p[0x80], 126);
    // One length byte, 126 characters and the carriage return fill 80h to FFh, the end of the
    // 256-byte PSP. One character more would push the return out of it.
    EXPECT_EQ(p[0x80 + 127], 0x0D);
}

// Reads raw bytes from the segment. The caller gives the length, because the block has zeros
// inside and cannot be read as one C string.
std::string environment_block(HostServices& dos, size_t bytes) {
    const uint16_t env = dos.system_area(dos.psp_segment()).get16(0x2C);
    return std::string(reinterpret_cast<const char*>(dos.system_area(env).host_memory()), bytes);
}

TEST(Environment, StringsThenTheCountAndTheOwnPath) {
    Machine m;
    m.environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    m.own_dos_path = "C:\\DIR\\SCRIBX.EXE";
    // The length is given since the zeros would end the text early: 32 bytes of strings, 1 for the
    // empty string that closes them, 2 for the count word and 17 for the path.
    const std::string expected = std::string("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\DIR\\SCRIBX.EXE\0", 52);
    EXPECT_EQ(environment_block(m.dos(), expected.size()), expected);
    EXPECT_EQ(m.dos().environment_value("COMSPEC"), "C:\\COMMAND.COM");
    // The whole name before the "=" has to match, not just its beginning.
    EXPECT_FALSE(m.dos().environment_value("COMSPE"));
    EXPECT_EQ(m.dos().environment_block(), std::string("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0", 32));
}

// With no strings there is a single zero, and the count word follows it at once.
TEST(Environment, EmptyEnvironmentStillEndsWithAnEmptyString) {
    Machine m;
    m.own_dos_path = "A:\\X.EXE";
    const std::string expected("\0\x01\0A:\\X.EXE\0", 12);
    EXPECT_EQ(environment_block(m.dos(), expected.size()), expected);
}

TEST(Environment, DosTwoStoresNoPath) {
    Machine m;
    m.settings().dos_version = DosVersion{2, 11};
    m.environment = {"A=1"};
    // After the string and the closing zero, DOS 3 and later would have the count 1; here the
    // bytes stay zero.
    EXPECT_EQ(environment_block(m.dos(), 8), std::string("A=1\0\0\0\0\0", 8));
    EXPECT_EQ(m.dos().dos_version().major, 2);
    EXPECT_EQ(m.dos().dos_version().minor, 11);
}

TEST(Version, SettingIsRead) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t major, minor;
    };
    const Case cases[] = {{"2.11", true, 2, 11}, {"5.0", true, 5, 0}, {"6", true, 6, 0},
                          {"3.30", true, 3, 30}, {"x", false, 5, 0}, {"5.123", false, 5, 0}};
    for (const auto& k : cases) {
        // Starts from 5.0 so that the refused texts can be seen to leave the version as it was.
        DosVersion v{5, 0};
        EXPECT_EQ(HostSettings::parse_version(k.text, v), k.ok) << k.text;
        EXPECT_EQ(v.major, k.major) << k.text;
        EXPECT_EQ(v.minor, k.minor) << k.text;
    }
    EXPECT_EQ(Machine().dos().dos_version().major, 5) << "DOS 5.0 by default";
}

// In the result of parse_filename the value is the number of characters read, and the error field
// is what DOS gives in AL: 0 for a plain name, 1 for one with wildcards, FFh for an invalid drive.
struct ParseCase {
    const char* name;
    const char* text;
    uint8_t mode;
    uint16_t consumed;
    uint8_t al;
    uint8_t drive;
    const char* fcb_name;  // 11 characters
};

class ParseFilename : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFilename, FillsTheFcb) {
    const ParseCase& k = GetParam();
    Machine m;
    // Filled with a letter, so a place that should be blanked but was left alone shows up in the
    // comparison.
    std::vector<uint8_t> fcb(37, 'Q');
    const Result r = m.dos().parse_filename(k.text, k.mode, fcb.data());
    EXPECT_EQ(r.value, k.consumed);
    EXPECT_EQ(r.error, k.al);
    EXPECT_EQ(fcb[0], k.drive);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&fcb[1]), 11), k.fcb_name);
}

// Mode 1 skips leading separators: five of them and "x.y" make 8, and the next space ends the
// name. A long name is read to its end, 17 characters, though just eight and three are stored. An
// invalid drive is still stored, Q as 17, and the name after it is parsed.
INSTANTIATE_TEST_SUITE_P(
    Process, ParseFilename,
    ::testing::Values(ParseCase{"plain", "foo.txt", 0, 7, 0, 0, "FOO     TXT"},
                      ParseCase{"drive", "C:readme", 0, 8, 0, 3, "README     "},
                      ParseCase{"bad_drive", "Q:x", 0, 3, 0xFF, 17, "X          "},
                      ParseCase{"star", "*.*", 0, 3, 1, 0, "???????????"},
                      ParseCase{"question", "a?c.d", 0, 5, 1, 0, "A?C     D  "},
                      ParseCase{"leading_separators", "  ;  x.y rest", 1, 8, 0, 0, "X       Y  "},
                      ParseCase{"long_name", "longfilename.text", 0, 17, 0, 0, "LONGFILETEX"},
                      ParseCase{"ends_at_slash", "ab/w", 0, 2, 0, 0, "AB         "},
                      ParseCase{"empty", "", 0, 0, 0, 0, "           "}),
    test_support::CaseName());

TEST(ParseFilenameModes, KeepsWhatTheModeSaysWhenNothingIsGiven) {
    Machine m;
    std::vector<uint8_t> fcb = {4, 'K', 'E', 'E', 'P', ' ', ' ', ' ', ' ', 'E', 'X', 'T'};
    // Three bits of the mode, one each for drive, name and extension, keep what the FCB holds when
    // the text gives no such part. With mode 0 the same empty text blanks the name, as the "empty"
    // case shows.
    const Result r = m.dos().parse_filename("", 0x02 | 0x04 | 0x08, fcb.data());
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(fcb[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&fcb[1]), 11), "KEEP    EXT");
}

TEST(Exec, MissingProgramsGiveDosCodes) {
    Machine m;
    // A tail in the form of the PSP: length 0, then the carriage return.
    uint8_t tail[] = {0, 0x0D};
    const ExecParams params{0, tail, nullptr, nullptr};
    // The code tells what was missing: 2 the file, 3 the folder, 15 the drive.
    EXPECT_EQ(m.dos().exec("C:\\NONE.EXE", params).error, 2);
    EXPECT_EQ(m.dos().exec("C:\\NODIR\\NONE.EXE", params).error, 3);
    EXPECT_EQ(m.dos().exec("Q:\\NONE.EXE", params).error, 15);
}

TEST(Exit, ClosesFilesGivingTheirTimesAndShutsTheConsoleDown) {
    Machine m;
    const uint16_t h = m.dos().create_file("C:\\OPEN.DAT", 0).value;
    EXPECT_EQ(m.write(h, "x"), 0);
    // A DOS date packs the years since 1980, the month and the day: 20, 1 and 2 stand for 2
    // January 2000. It is set while the file is open and must still hold after the exit has closed
    // it.
    EXPECT_EQ(m.dos().set_file_time(h, (20 << 9) | (1 << 5) | 2, 0), 0);
    // In these tests the end of the program arrives as an exception, so the machine can be looked
    // at afterwards. Returning from exit counts as a failure.
    try {
        m.dos().exit(3);
        ADD_FAILURE() << "exit returned";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_TRUE(m.console.shut_down);
    // Error 6 is an invalid handle.
    EXPECT_EQ(m.dos().close_file(h), 6) << "closed by the exit";
    uint16_t date = 0, time = 0;
    struct stat st;
    ASSERT_EQ(::stat((m.c / "OPEN.DAT").c_str(), &st), 0);
    dos_time_from_host(st.st_mtime, date, time);
    EXPECT_EQ(date, (20 << 9) | (1 << 5) | 2);
}

TEST(Break, ConsoleBreakEndsTheProgramWithCaretC) {
    Machine m;
    m.console.keys = "y";
    m.console.break_pending = true;
    try {
        (void)m.dos().console_in_echo();
        ADD_FAILURE() << "the break was not acted on";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, exit_code_break);
    }
    // The waiting key is read and echoed first, then the break prints ^C and a new line and ends
    // the program.
    EXPECT_EQ(m.console.output, "y^C\r\n");
}

TEST(Break, DirectConsoleInputDoesNotLookForIt) {
    Machine m;
    m.console.keys = "k";
    m.console.break_pending = true;
    // The key comes through although a break is pending, and the flag is not cleared, so a later
    // call that does look for it can still act on it.
    const DirectKey k = m.dos().direct_console_in();
    EXPECT_TRUE(k.available);
    EXPECT_EQ(k.ch, 'k');
    EXPECT_TRUE(m.console.break_pending) << "left for the next console call";
}

}  // namespace
}  // namespace host_test
