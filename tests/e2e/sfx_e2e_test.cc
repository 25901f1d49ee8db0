// The self-extracting file as a user meets it: made by `tallyset sfx`, run
// as a host program with switches and a target directory, keys on standard
// input, standard output redirected. Transcripts, files, dates and exit
// codes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "tests/e2e/e2e_harness.h"
#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using e2e::TempDir;
using extractor_test::cells;
using extractor_test::damaged;
using extractor_test::empty_bar;
using extractor_test::expanded;
using extractor_test::skipped;
using extractor_test::warning;
using test_support::ArchiveBuilder;
using test_support::entry_fields;
using test_support::HeaderFields;

// A run: the sfx DEMO.EXE in folder C (drive C:, the current folder), a
// second folder as drive D:.
struct Machine {
    TempDir c;
    TempDir d;
    TempDir work;  // the archive, outside every drive
    // Built from c, so c has to stay declared above it: members are initialised in order of
    // declaration.
    std::string sfx = c / "DEMO.EXE";

    // GoogleTest's ASSERT macros need a function returning void, so a failure is recorded here and
    // also returned, and the caller stops on it with ASSERT_TRUE.
    bool make(const ArchiveBuilder& archive) {
        e2e::write_file(work / "demo.arc", archive.bytes());
        const e2e::Outcome made = e2e::run(
            {e2e::build_dir() + "/tallyset", "sfx", work / "demo.arc", "-o", sfx}, work.path(),
            {"PATH=/usr/bin:/bin"}, "");
        EXPECT_EQ(made.code, 0) << made.err;
        return made.code == 0;
    }
    e2e::Outcome run(const std::vector<std::string>& args, const std::string& keys = "",
                     std::vector<std::string> env = {}) {
        // The defaults go behind the caller's entries. SfxDates passes a TZ of its own and expects
        // it to win over the TZ=UTC added here, so keep this order.
        env.push_back("TALLYSET_DRIVES=C=" + c.path() + ";D=" + d.path());
        env.push_back("TZ=UTC");
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::run(argv, c.path(), env, keys);
    }
    // Files left on C: besides the program, and on D: prefixed with "D:".
    std::map<std::string, std::string> files() const {
        // The program itself is taken out, so a case lists only what extraction left. The "D:"
        // prefix keeps equal paths on the two drives apart: OUT\A.TXT on D: becomes "D:OUT/A.TXT".
        std::map<std::string, std::string> out = e2e::files_below(c.path());
        out.erase("DEMO.EXE");
        for (const auto& [path, bytes] : e2e::files_below(d.path())) out["D:" + path] = bytes;
        return out;
    }
};

bool have_programs() {
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

// No end marker is written here, so that a case can add it itself and put comment or path records
// after it. Those records name entries by number from 1: A.TXT is 1, B.TXT 2, C.TXT 3.
ArchiveBuilder abc() {
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").stored("B.TXT", "bravo!").stored("C.TXT", "charlie");
    return a;
}

const std::map<std::string, std::string> all_abc = {
    {"A.TXT", "alpha"}, {"B.TXT", "bravo!"}, {"C.TXT", "charlie"}};
const std::string three = expanded("A.TXT") + expanded("B.TXT") + expanded("C.TXT");

// One run with all it must produce. The archive is a function, so it is built when the case runs
// and not when the table is filled.
struct E2eCase {
    const char* name;
    std::function<ArchiveBuilder()> archive;
    std::vector<std::string> args;
    std::string keys;
    std::string transcript;
    int exit_code;
    // In the form Machine::files() returns: DEMO.EXE left out, slashes as separators, files on the
    // second drive prefixed with "D:".
    std::map<std::string, std::string> files;
    // Called after the program has been made and before it runs, to put files or folders in its
    // way. Null when the case needs none.
    std::function<void(Machine&)> setup = nullptr;
    std::vector<std::string> env = {};
};

std::vector<E2eCase> cases() {
    std::vector<E2eCase> v;
    v.push_back({"ThreeStoredEntries", [] { return abc().end_marker().closing(); }, {}, "", three, 0, all_abc});
    // An archive of nothing but the end marker is valid: no output, no warning, exit code 0.
    v.push_back({"NoEntries", [] { return ArchiveBuilder().end_marker(); }, {}, "", "", 0, {}});
    // Lower-case switches work as upper-case ones do. No setup creates OUT, so the extractor has
    // to make the target directory itself.
    v.push_back({"SwitchesAnyCaseAndTargetOnD", [] { return abc().end_marker(); }, {"/w", "/p", "D:\\OUT"},
                 "", expanded("D:\\OUT\\A.TXT") + expanded("D:\\OUT\\B.TXT") + expanded("D:\\OUT\\C.TXT"), 0,
                 {{"D:OUT/A.TXT", "alpha"}, {"D:OUT/B.TXT", "bravo!"}, {"D:OUT/C.TXT", "charlie"}}});
    // The letters after W belong to the same switch word and change nothing. The word ends at the
    // blank between the arguments, so D:\OUT is still read as the target.
    v.push_back({"SwitchWordRunsToTheSpace", [] { return abc().end_marker(); }, {"/Wxyz", "D:\\OUT"}, "",
                 expanded("D:\\OUT\\A.TXT") + expanded("D:\\OUT\\B.TXT") + expanded("D:\\OUT\\C.TXT"), 0,
                 {{"D:OUT/A.TXT", "alpha"}, {"D:OUT/B.TXT", "bravo!"}, {"D:OUT/C.TXT", "charlie"}}});
    // The counterpart of the case above: the blank straight after the slash ends an empty switch
    // word, so W is a directory name and A.TXT lands inside it.
    v.push_back({"SlashSpaceWIsADirectory", [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); },
                 {"/", "W"}, "", expanded("W\\A.TXT"), 0, {{"W/A.TXT", "alpha"}}});
    // The tab does not split the argument, so D:\OUT is swallowed by the switch word and the file
    // goes to the current folder. The old A.TXT is replaced without a question, which shows that
    // /W itself took effect.
    v.push_back({"TabDoesNotEndASwitchWord",
                 [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, {"/W\tD:\\OUT"}, "",
                 expanded("A.TXT"), 0, {{"A.TXT", "alpha"}},
                 [](Machine& m) { e2e::write_file(m.c / "A.TXT", "old"); }});
    // The garbage gives one warning and one count for the whole stretch, and extraction then goes
    // on with exit code 0.
    v.push_back({"FortyBytesOfGarbage",
                 [] { return ArchiveBuilder().raw(std::string(40, 'G')).stored("A.TXT", "alpha").end_marker(); },
                 {}, "", warning + skipped(40) + expanded("A.TXT"), 0, {{"A.TXT", "alpha"}}});
    // 10 + 1 + 29 = 40 bytes. The marker byte in the middle is followed by a G and not by a valid
    // header, so the scan must pass over it and still report a single stretch of 40.
    v.push_back({"StrayMarkerInGarbage",
                 [] {
                     return ArchiveBuilder()
                         .raw(std::string(10, 'G') + "\x1A" + std::string(29, 'G'))
                         .stored("A.TXT", "alpha")
                         .end_marker();
                 },
                 {}, "", warning + skipped(40) + expanded("A.TXT"), 0, {{"A.TXT", "alpha"}}});
    // The scan runs to the end of the file without finding a header, so the warning stands alone,
    // with no count of skipped bytes.
    v.push_back({"GarbageInsteadOfTheEndMarker",
                 [] { return ArchiveBuilder().stored("A.TXT", "alpha").raw(std::string(60, 'G')); }, {}, "",
                 expanded("A.TXT") + warning, 0, {{"A.TXT", "alpha"}}});
    // Here the scan does find something, the end marker after five bytes. So the count is printed,
    // unlike in the case before, and the run ends normally.
    v.push_back({"ScanLandsOnTheEndMarker",
                 [] { return ArchiveBuilder().stored("A.TXT", "alpha").raw("GGGGG").end_marker().closing(); },
                 {}, "", expanded("A.TXT") + warning + skipped(5), 0, {{"A.TXT", "alpha"}}});
    // The file ends where a header or the end marker is due. That is worth a warning, but A.TXT is
    // kept and the exit code stays 0.
    v.push_back({"NoEndMarker", [] { return ArchiveBuilder().stored("A.TXT", "alpha"); }, {}, "",
                 expanded("A.TXT") + warning, 0, {{"A.TXT", "alpha"}}});
    // Types 1 and 9 are recognised and stepped over by their stored size, with one message for
    // each. Type 12 is not accepted as a header at all, so the entry is scanned as garbage: 29
    // bytes of header and 5 of data make the 34 skipped.
    v.push_back({"UnsupportedAndInvalidMethods",
                 [] {
                     return ArchiveBuilder()
                         .entry(entry_fields(1, "X.DAT", "xyz"), "xyz")
                         .entry(entry_fields(9, "Y.DAT", "uvw"), "uvw")
                         .entry(entry_fields(12, "Z.DAT", "12345"), "12345")
                         .stored("A.TXT", "alpha")
                         .end_marker();
                 },
                 {}, "",
                 "compression type 1 not supported.\r\ncompression type 9 not supported.\r\n" + warning +
                     skipped(34) + expanded("A.TXT"),
                 0, {{"A.TXT", "alpha"}}});
    v.push_back({"CrcMismatch",
                 [] {
                     HeaderFields f = entry_fields(2, "B.TXT", "bravo!");
                     // One flipped bit in the stored CRC makes the entry damaged although its data
                     // is intact. B.TXT must then not remain on disk, C.TXT is still extracted,
                     // and the exit code becomes 1.
                     f.crc ^= 0x8000;
                     return ArchiveBuilder().stored("A.TXT", "alpha").entry(f, "bravo!").stored("C.TXT", "charlie").end_marker();
                 },
                 {}, "", expanded("A.TXT") + damaged("B.TXT") + expanded("C.TXT"), 1,
                 {{"A.TXT", "alpha"}, {"C.TXT", "charlie"}}});
    // Comment number 0 belongs to the archive as a whole and is shown before anything is
    // extracted. Answering no is a normal end: no files, but exit code 0.
    v.push_back({"ArchiveCommentAnsweredNo",
                 [] { return abc().end_marker().comment(0, "Demo\r\n").closing(); }, {}, "n",
                 "Demo\r\n\r\nContinue? [Y/N]:n\r\n", 0, {}});
    // The q is echoed but is no answer, so the program reads on until the y.
    v.push_back({"ArchiveCommentAnsweredYes",
                 [] { return abc().end_marker().comment(0, "Demo\r\n").closing(); }, {}, "qy",
                 "Demo\r\n\r\nContinue? [Y/N]:qy\r\n" + three, 0, all_abc});
    // /N drops the question but not the comment. A line end is added after the text, which is why
    // "Demo" is followed by one here and "Demo\r\n" by an empty line in the cases above.
    v.push_back({"ArchiveCommentWithN", [] { return abc().end_marker().comment(0, "Demo").closing(); },
                 {"/N"}, "", "Demo\r\n" + three, 0, all_abc});
    // A record of unknown type 9 is passed over silently. The comment for entry 3 appears just
    // before that entry is expanded and asks no question, unlike one for the archive.
    v.push_back({"CommentForEntryThreeAndTypeNine",
                 [] {
                     return abc()
                         .end_marker()
                         .record(9, 1, std::string(50, '\xFE'))
                         .comment(3, "About C")
                         .closing();
                 },
                 {}, "", expanded("A.TXT") + expanded("B.TXT") + "About C\r\n" + expanded("C.TXT"), 0, all_abc});
    // An empty path leaves A.TXT in the target directory itself, while X\Y needs two levels
    // created, one inside the other.
    v.push_back({"PathsWithMissingDirectories",
                 [] { return abc().end_marker().path(1, "").path(2, "DOCS\\").path(3, "X\\Y\\").closing(); },
                 {"/P", "D:\\OUT"}, "",
                 expanded("D:\\OUT\\A.TXT") + expanded("D:\\OUT\\DOCS\\B.TXT") + expanded("D:\\OUT\\X\\Y\\C.TXT"), 0,
                 {{"D:OUT/A.TXT", "alpha"}, {"D:OUT/DOCS/B.TXT", "bravo!"}, {"D:OUT/X/Y/C.TXT", "charlie"}}});
    // Keys other than Y and N are echoed and ignored, so x and 7 leave the question open and n
    // settles it. Keeping the old file is not an error.
    v.push_back({"ExistingFileKeysXSevenN",
                 [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, {}, "x7n",
                 "A.TXT exists.  Overwrite it? [Y/N]:x7n\r\n", 0, {{"A.TXT", "old"}},
                 [](Machine& m) { e2e::write_file(m.c / "A.TXT", "old"); }});
    // /W only answers the overwrite question; it does not lift the write protection. The file is
    // reported and left as it was, and the remaining entries still follow.
    v.push_back({"ReadOnlyFileWithW", [] { return abc().end_marker(); }, {"/W"}, "",
                 "Could not open A.TXT\r\n" + expanded("B.TXT") + expanded("C.TXT"), 0,
                 {{"A.TXT", "old"}, {"B.TXT", "bravo!"}, {"C.TXT", "charlie"}},
                 [](Machine& m) {
                     e2e::write_file(m.c / "A.TXT", "old");
                     ::chmod((m.c / "A.TXT").c_str(), 0444);
                 }});
    // A directory in the way is reported as a file that cannot be opened, without an overwrite
    // question. It is missing from the expected files because only files are listed.
    v.push_back({"DirectoryOfTheSameName", [] { return abc().end_marker(); }, {}, "",
                 "Could not open A.TXT\r\n" + expanded("B.TXT") + expanded("C.TXT"), 0,
                 {{"B.TXT", "bravo!"}, {"C.TXT", "charlie"}},
                 [](Machine& m) { ::mkdir((m.c / "A.TXT").c_str(), 0755); }});
    // The first write already fails, so the bar stays empty. Unlike a file that cannot be opened,
    // this ends the whole run: B.TXT and C.TXT are not tried, no partial A.TXT remains, and the
    // exit code is 7.
    v.push_back({"DiskFull", [] { return abc().end_marker(); }, {}, "",
                 "Expanding A.TXT" + empty_bar + "Disk full or write error\r\n", 7, {}, nullptr,
                 {"TALLYSET_DISK_FULL=C=3"}});
    // With no data to write, the entry must still show the usual finished line and create a file
    // of zero bytes.
    v.push_back({"EmptyEntry", [] { return ArchiveBuilder().stored("E.TXT", "").end_marker(); }, {}, "",
                 expanded("E.TXT"), 0, {{"E.TXT", ""}}});
    // This case and the next hold the memory limit from both sides, one unit apart. A change in
    // what the extractor needs moves the limit, and both numbers have to move with it.
    v.push_back({"InsufficientMemory", [] { return abc().end_marker(); }, {}, "", "Insufficient Memory\r\n", 2,
                 {}, nullptr, {"TALLYSET_MEMORY=4417"}});  // 877 paragraphs left for the input block
    v.push_back({"JustEnoughMemory", [] { return abc().end_marker(); }, {}, "", three, 0, all_abc, nullptr,
                 {"TALLYSET_MEMORY=4418"}});  // 878
    // DOS hands a program its own path only from version 3.0 on, so under 2.11 the extractor has
    // to find its file in another way.
    v.push_back({"DosTwoFindsItsOwnName", [] { return abc().end_marker(); }, {}, "", three, 0, all_abc,
                 nullptr, {"TALLYSET_DOS_VERSION=2.11"}});
    // The first three names are refused as they stand: a way up out of the target, and two device
    // names, in either case and with an extension. Entries 4 and 5 have plain names and are
    // refused because of their path records. The messages show path and name joined; nothing is
    // written, and the exit code is 1.
    v.push_back({"UnsafeNames",
                 [] {
                     return ArchiveBuilder()
                         .stored("..\\EVIL.TXT", "x")
                         .stored("CON", "x")
                         .stored("nul.txt", "x")
                         .stored("A.TXT", "alpha")
                         .stored("B.TXT", "bravo!")
                         .end_marker()
                         .path(4, "\\ROOT\\")
                         .path(5, "..\\")
                         .closing();
                 },
                 {"/P", "D:\\OUT"}, "",
                 "Unsafe name, not extracted: ..\\EVIL.TXT\r\nUnsafe name, not extracted: CON\r\n"
                 "Unsafe name, not extracted: nul.txt\r\nUnsafe name, not extracted: \\ROOT\\A.TXT\r\n"
                 "Unsafe name, not extracted: ..\\B.TXT\r\n",
                 1, {}});
    // Even with /W an entry may not replace the program that is being read. It is passed over with
    // exit code 1, and the next entry is still extracted.
    v.push_back({"WouldOverwriteItself",
                 [] { return ArchiveBuilder().stored("DEMO.EXE", "not a program").stored("A.TXT", "alpha").end_marker(); },
                 {"/W"}, "", "Would overwrite itself, not extracted: DEMO.EXE\r\n" + expanded("A.TXT"), 1,
                 {{"A.TXT", "alpha"}}});
    return v;
}

class Sfx : public ::testing::TestWithParam<E2eCase> {};

TEST_P(Sfx, TranscriptFilesAndExitCode) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    const E2eCase& c = GetParam();
    Machine m;
    ASSERT_TRUE(m.make(c.archive()));
    // Measured before setup and run, for the last check below: the extractor must not have changed
    // the length of its own file. Machine::files() leaves that file out, so no other check would
    // notice.
    const size_t sfx_size = e2e::read_file(m.sfx).size();
    if (c.setup) c.setup(m);
    const e2e::Outcome o = m.run(c.args, c.keys, c.env);
    // The readable form is compared first so that a failure can be understood; the next line
    // compares the exact bytes and is the one that decides.
    EXPECT_EQ(test_support::visible(o.out), test_support::visible(c.transcript)) << o.err;
    EXPECT_EQ(o.out, c.transcript);
    EXPECT_EQ(o.code, c.exit_code);
    EXPECT_EQ(m.files(), c.files);
    EXPECT_EQ(e2e::read_file(m.sfx).size(), sfx_size);
}

INSTANTIATE_TEST_SUITE_P(E2e, Sfx, ::testing::ValuesIn(cases()),
                         test_support::CaseName());

TEST(SfxDates, ExtractedFilesKeepTheStoredLocalDateAndTime) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    struct Stamp {
        int year, month, day, hour, minute, second;
    };
    // The first and last moments a DOS date can hold, a leap day, and an odd second: 12:00:01 must
    // come back as 12:00:00. The year 2107 lies beyond what 32 bits of Unix seconds can count, so
    // time_t has to be wider.
    const Stamp stamps[] = {{1994, 6, 15, 13, 45, 30}, {1980, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58},
                            {2000, 2, 29, 12, 0, 1}};
    // Local time three hours ahead of UTC, spelled as a POSIX TZ rule.
    for (const char* tz : {"UTC0", "XYZ-3"}) {
        // New folders for each time zone. In a shared one the second run would find F0.TXT already
        // there and ask about overwriting, with no keys to answer.
        Machine m;
        ArchiveBuilder a;
        for (size_t i = 0; i < std::size(stamps); ++i) {
            const Stamp& s = stamps[i];
            a.stored("F" + std::to_string(i) + ".TXT", "x", test_support::dos_date(s.year, s.month, s.day),
                     test_support::dos_time(s.hour, s.minute, s.second));
        }
        a.end_marker();
        ASSERT_TRUE(m.make(a));
        const e2e::Outcome o = m.run({}, "", {std::string("TZ=") + tz});
        ASSERT_EQ(o.code, 0) << o.out << o.err;
        for (size_t i = 0; i < std::size(stamps); ++i) {
            const Stamp& s = stamps[i];
            struct stat st {};
            ASSERT_EQ(::stat((m.c / ("F" + std::to_string(i) + ".TXT")).c_str(), &st), 0);
            std::tm t{};
            t.tm_year = s.year - 1900;
            t.tm_mon = s.month - 1;
            t.tm_mday = s.day;
            t.tm_hour = s.hour;
            t.tm_min = s.minute;
            t.tm_sec = s.second / 2 * 2;  // DOS keeps seconds in steps of two
            // timegm reads the fields as UTC whatever zone the test itself runs in; mktime would
            // bring the host's zone into the result.
            const time_t utc = ::timegm(&t);
            // With a clock three hours ahead, 13:45:30 local is 10:45:30 UTC, so the hours are
            // subtracted. The 1980 stamp falls back into the last evening of 1979.
            const time_t expected = std::string(tz) == "UTC0" ? utc : utc - 3 * 3600;
            EXPECT_EQ(st.st_mtime, expected) << tz << " F" << i;
        }
    }
}

TEST(SfxTool, RefusesAnOutputNameThatIsNotEightThree) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    TempDir work;
    // The smallest archive: an end marker alone. The length is given because the second byte is a
    // NUL, which would otherwise end the string.
    e2e::write_file(work / "a.arc", std::string("\x1A\x00", 2));
    // In turn: a base of 11 letters, two extensions, an extension of four letters, a device name,
    // a blank in the name, and no base at all.
    for (const char* name : {"toolongname.exe", "a.exe.exe", "x.long", "con.exe", "bad name.exe", ".exe"}) {
        const e2e::Outcome o = e2e::run({e2e::build_dir() + "/tallyset", "sfx", work / "a.arc", "-o", work / name},
                                        work.path(), {}, "");
        EXPECT_EQ(o.code, 1) << name;
        EXPECT_NE(o.err.find("8.3"), std::string::npos) << name << ": " << o.err;
        // The refusal has to come before the output is created, or at least leave no file under
        // that name.
        EXPECT_NE(::access((work / name).c_str(), F_OK), 0) << name;
    }
    const e2e::Outcome ok =
        e2e::run({e2e::build_dir() + "/tallyset", "sfx", work / "a.arc", "-o", work / "setup_1.exe"}, work.path(), {}, "");
    EXPECT_EQ(ok.code, 0) << ok.err;
    struct stat st {};
    ASSERT_EQ(::stat((work / "setup_1.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The program file followed by the archive, with the pair set inside.
    const std::string image = e2e::read_file(work / "setup_1.exe");
    const std::string program = e2e::read_file(e2e::program("scribx"));
    ASSERT_EQ(image.size(), program.size() + 2);
    EXPECT_EQ(image.substr(program.size()), std::string("\x1A\x00", 2));
    // The name given was setup_1.exe, but it is stored inside the program in upper case.
    const size_t name_at = image.find("SETUP_1.EXE");
    ASSERT_NE(name_at, std::string::npos);
    // The four bytes just before the name hold the offset at which the archive starts, low byte
    // first. Reading them as unsigned keeps values from 128 up from turning negative.
    const auto* p = reinterpret_cast<const uint8_t*>(image.data() + name_at - 4);
    // The archive follows the program directly, so the offset equals the program's size. The top
    // byte is widened to uint32_t first, since shifting it by 24 as an int could reach the sign
    // bit.
    EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24, program.size());
    const e2e::Outcome help = e2e::run({e2e::build_dir() + "/tallyset", "sfx", "--help"}, work.path(), {}, "");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: tallyset sfx"), std::string::npos);
}

}  // namespace

namespace {

TEST(SfxTool, PackThenListAndTestThenDamage) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    TempDir work;
    const std::string tool = e2e::build_dir() + "/tallyset";
    ::mkdir((work / "docs").c_str(), 0755);
    e2e::write_file(work / "readme.txt", "Read me.\r\n");
    e2e::write_file(work / "docs/guide.txt", std::string(20000, 'g'));
    e2e::write_file(work / "note", "Welcome!\r\n");
    // Each pass writes p.arc and P.EXE again under the same names, so after the loop P.EXE holds
    // the archive made with method 11, and that is the one damaged below.
    for (const char* method : {"2", "10", "11"}) {
        const e2e::Outcome packed = e2e::run({tool, "pack", "-o", work / "p.arc", "-m", method, "--comment",
                                              work / "note", "--paths", "readme.txt", "docs/guide.txt"},
                                             work.path(), {}, "");
        ASSERT_EQ(packed.code, 0) << packed.err;
        ASSERT_EQ(e2e::run({tool, "sfx", work / "p.arc", "-o", work / "P.EXE"}, work.path(), {}, "").code, 0);
        const e2e::Outcome listed = e2e::run({tool, "list", work / "P.EXE"}, work.path(), {}, "");
        EXPECT_EQ(listed.code, 0) << method;
        // Only entry 2 is expected to have a path, since readme.txt lies in the top folder. The
        // names are stored in upper case although the files have lower-case ones.
        for (const char* text : {"README.TXT", "GUIDE.TXT", "comment (archive):\n  Welcome!\n",
                                 "path (entry 2): DOCS\\\n", "self-extracting file"})
            EXPECT_NE(listed.out.find(text), std::string::npos) << method << " " << text << "\n" << listed.out;
        const e2e::Outcome tested = e2e::run({tool, "test", work / "P.EXE"}, work.path(), {}, "");
        EXPECT_EQ(tested.code, 0) << method << tested.out;
        EXPECT_NE(tested.out.find("2 entries, 0 damaged"), std::string::npos) << tested.out;
        // Extracting it with /P /N gives the files back under their paths.
        TempDir out;
        // /N is needed because the archive has a comment: without it the extractor would ask
        // whether to continue, and standard input is empty.
        const e2e::Outcome ran = e2e::run({work / "P.EXE", "/P", "/N"}, out.path(),
                                          {"TALLYSET_DRIVES=C=" + out.path()}, "");
        EXPECT_EQ(ran.code, 0) << ran.out;
        EXPECT_EQ(e2e::files_below(out.path()),
                  (std::map<std::string, std::string>{{"README.TXT", "Read me.\r\n"},
                                                      {"DOCS/GUIDE.TXT", std::string(20000, 'g')}}));
    }
    // One byte of the last entry's data changed: test says so and fails.
    std::string image = e2e::read_file(work / "P.EXE");
    // Comment and path records follow the end marker, so the search from the back finds it only
    // while none of them contains the same two bytes.
    const size_t at = image.rfind(std::string("\x1A\x00", 2));  // the end marker
    ASSERT_NE(at, std::string::npos);
    // The data of GUIDE.TXT runs right up to the marker, so ten bytes back is inside it as long as
    // the compressed data is at least that long. The XOR with a value other than zero is sure to
    // change the byte.
    image[at - 10] ^= 0x55;
    e2e::write_file(work / "P.EXE", image);
    const e2e::Outcome tested = e2e::run({tool, "test", work / "P.EXE"}, work.path(), {}, "");
    EXPECT_EQ(tested.code, 1) << tested.out;
    EXPECT_NE(tested.out.find("GUIDE.TXT: CRC mismatch"), std::string::npos) << tested.out;
}

}  // namespace
