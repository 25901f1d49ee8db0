// Whole runs of the extractor on FakeServices: an archive built from bytes,
// a command tail, scripted keys; the console transcript byte for byte, the
// files left behind, and the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;
using test_support::entry_fields;
using test_support::HeaderFields;

// Drives the extractor from an archive in memory to its visible results: console text, exit code
// and remaining files. Most scenarios are rows of a table; the parameterized test prepares a fresh
// FakeServices, builds the row's archive, passes it to run_sfx with the command tail and keys, and
// compares what comes back. The single tests behind it look at things a row cannot express, such
// as timestamps, open handles, the number and size of host calls, and how the program finds its
// own file. No state passes from one test to another, since each run has its own fake.
struct RunCase {
    const char* name;
    // A function rather than finished bytes, so the archive is built inside the test that uses it
    // and not while the table is filled.
    std::function<ArchiveBuilder()> archive;
    std::string tail;
    // Must hold exactly the keys the run reads: the test fails when some are left over.
    std::string keys;
    std::string transcript;
    int exit_code;
    std::map<std::string, std::string> files;  // every file left besides the program
    // Runs before the extractor starts, to place existing files or arm faults. Rows that need
    // neither leave it null, and the test then skips it.
    std::function<void(FakeServices&)> setup = nullptr;
};

// The filler must not contain 0x1A, the marker byte, unless a case puts it there on purpose;
// otherwise the scan for the next header would have further places to examine.
std::string garbage(size_t n, char c = 'G') { return std::string(n, c); }

// Leaves the archive open-ended, without end marker or closing, so a case can append its own tail.
// The three contents have different lengths (5, 6 and 7 bytes) and texts, so data written to the
// wrong file shows.
ArchiveBuilder abc() {
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").stored("B.TXT", "bravo!").stored("C.TXT", "charlie");
    return a;
}

const std::map<std::string, std::string> all_abc = {
    {"C:\\A.TXT", "alpha"}, {"C:\\B.TXT", "bravo!"}, {"C:\\C.TXT", "charlie"}};

// Rows are filled by position: name, archive, tail, keys, transcript, exit code, files, setup.
// Reordering the fields of RunCase therefore changes the meaning of these rows.
std::vector<RunCase> run_cases() {
    std::vector<RunCase> cases;
    cases.push_back({"NoEntries", [] { return ArchiveBuilder().end_marker().closing(); }, "", "", "",
                     0, {}});
    cases.push_back({"NoEntriesNoExtendedArea", [] { return ArchiveBuilder().end_marker(); }, "", "",
                     "", 0, {}});
    cases.push_back({"ThreeStoredEntries", [] { return abc().end_marker().closing(); }, "", "",
                     expanded("A.TXT") + expanded("B.TXT") + expanded("C.TXT"), 0, all_abc});
    cases.push_back({"NameTailBehindNulIsIgnored",
                     [] {
                         HeaderFields f = entry_fields(2, "N.TXT", "data");
                         f.name_tail = "JUNK\x01\x02";
                         return ArchiveBuilder().entry(f, "data").end_marker();
                     },
                     "", "", expanded("N.TXT"), 0, {{"C:\\N.TXT", "data"}}});
    // The warning comes first and the count after it, because the number of bytes passed over is
    // known only once the scan has found the next header.
    cases.push_back({"FortyBytesOfGarbageBeforeAHeader",
                     [] { return ArchiveBuilder().raw(garbage(40)).stored("A.TXT", "alpha").end_marker(); },
                     "", "", warning + skipped(40) + expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // The 0x1A at offset 10 does not start a valid header, so the scan goes on and its byte is
    // counted with the rest: 10 + 1 + 29 = 40.
    cases.push_back({"StrayMarkerInGarbageIsPassedOver",
                     [] {
                         return ArchiveBuilder()
                             .raw(garbage(10) + "\x1A" + garbage(29))
                             .stored("A.TXT", "alpha")
                             .end_marker();
                     },
                     "", "", warning + skipped(40) + expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // With no header or end marker behind the garbage there is no place to resume, so the warning
    // stands alone without a skipped count. The exit code stays 0, since the entry before it was
    // sound.
    cases.push_back({"GarbageInsteadOfTheEndMarker",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").raw(garbage(60)); }, "", "",
                     expanded("A.TXT") + warning, 0, {{"C:\\A.TXT", "alpha"}}});
    // An end marker is also a valid place for the scan to land: the 5 bytes are reported as
    // skipped and the run ends normally.
    cases.push_back({"ScanLandsOnTheEndMarker",
                     [] {
                         return ArchiveBuilder().stored("A.TXT", "alpha").raw(garbage(5)).end_marker().closing();
                     },
                     "", "", expanded("A.TXT") + warning + skipped(5), 0, {{"C:\\A.TXT", "alpha"}}});
    cases.push_back({"NoEndMarker", [] { return ArchiveBuilder().stored("A.TXT", "alpha"); }, "", "",
                     expanded("A.TXT") + warning, 0, {{"C:\\A.TXT", "alpha"}}});
    // A header needs 29 bytes and only 20 are there. This reads as the end of the archive, not as
    // garbage to be counted.
    cases.push_back({"HeaderCutShortAtTheEnd",
                     [] {
                         ArchiveBuilder a;
                         a.stored("A.TXT", "alpha")
                             .raw(test_support::entry_header(entry_fields(2, "B", "")).substr(0, 20));
                         return a;
                     },
                     "", "", expanded("A.TXT") + warning, 0, {{"C:\\A.TXT", "alpha"}}});
    // These methods are recognised but cannot be unpacked. The header is still accepted, so its
    // packed size leads straight to the next entry, with no warning, no skipped count and no file.
    cases.push_back({"MethodsOneAndNineAreNotSupported",
                     [] {
                         return ArchiveBuilder()
                             .entry(entry_fields(1, "X.DAT", "xyz"), "xyz")
                             .entry(entry_fields(9, "Y.DAT", "uvw"), "uvw")
                             .stored("A.TXT", "alpha")
                             .end_marker();
                     },
                     "", "",
                     "compression type 1 not supported.\r\ncompression type 9 not supported.\r\n" +
                         expanded("A.TXT"),
                     0, {{"C:\\A.TXT", "alpha"}}});
    // Here the header itself is rejected, so its packed size is not used: the scan walks over the
    // 29 header bytes and the 5 data bytes, giving 34.
    cases.push_back({"MethodTwelveIsAnInvalidHeader",
                     [] {
                         return ArchiveBuilder()
                             .entry(entry_fields(12, "X.DAT", "12345"), "12345")
                             .stored("A.TXT", "alpha")
                             .end_marker();
                     },
                     "", "", warning + skipped(34) + expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // The entry carries no data, so the scan passes over just the 29 bytes of the rejected header.
    cases.push_back({"UnpackedSizeAboveTheLimitIsInvalid",
                     [] {
                         HeaderFields f = entry_fields(2, "X.DAT", "");
                         f.unpacked_size = 30081024;
                         return ArchiveBuilder().entry(f, "").stored("A.TXT", "alpha").end_marker();
                     },
                     "", "", warning + skipped(29) + expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // Flipping one bit guarantees a stored CRC that differs from the computed one. The damaged
    // file is removed and the next entry is still extracted, but the exit code remains 1 despite
    // that later success.
    cases.push_back({"CrcMismatchDeletesTheFileAndGoesOn",
                     [] {
                         HeaderFields f = entry_fields(2, "B.TXT", "bravo!");
                         f.crc ^= 1;
                         return ArchiveBuilder().entry(f, "bravo!").stored("C.TXT", "charlie").end_marker();
                     },
                     "", "", damaged("B.TXT") + expanded("C.TXT"), 1, {{"C:\\C.TXT", "charlie"}}});
    // A comment for entry 0 belongs to the whole archive: it is shown before the first entry and
    // followed by a question. Answering no ends the run with exit code 0 and nothing extracted.
    cases.push_back({"ArchiveCommentAnsweredNo",
                     [] { return abc().end_marker().comment(0, "Hello\r\nWorld").closing(); }, "", "n",
                     "Hello\r\nWorld\r\nContinue? [Y/N]:n\r\n", 0, {}});
    // The z is echoed but answers nothing, so the question waits for the Y.
    cases.push_back({"ArchiveCommentAnsweredYes",
                     [] { return abc().end_marker().comment(0, "Hello\r\nWorld").closing(); }, "", "zY",
                     "Hello\r\nWorld\r\nContinue? [Y/N]:zY\r\n" + expanded("A.TXT") + expanded("B.TXT") +
                         expanded("C.TXT"),
                     0, all_abc});
    // The switch drops the question, not the comment. No keys are scripted, so a question here
    // would have nothing to read.
    cases.push_back({"ArchiveCommentWithSwitchN",
                     [] { return abc().end_marker().comment(0, "Hello\r\nWorld").closing(); }, " /N", "",
                     "Hello\r\nWorld\r\n" + expanded("A.TXT") + expanded("B.TXT") + expanded("C.TXT"), 0,
                     all_abc});
    // An empty comment is still a comment: it prints its line break and asks the question.
    cases.push_back({"EmptyArchiveComment",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker().comment(0, "").closing(); },
                     "", "y", "\r\nContinue? [Y/N]:y\r\n" + expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // A comment for a single entry appears just before that entry and asks nothing.
    cases.push_back({"CommentForEntryThree",
                     [] { return abc().end_marker().comment(3, "About C").closing(); }, "", "",
                     expanded("A.TXT") + expanded("B.TXT") + "About C\r\n" + expanded("C.TXT"), 0, all_abc});
    // The comment for entry 1 sits behind two records whose contents must not be printed. It is
    // found only if each of them is stepped over by its full length, 7 and 100 bytes.
    cases.push_back({"OtherRecordTypesArePassedOver",
                     [] {
                         return abc()
                             .end_marker()
                             .record(9, 0, garbage(7, '\xFE'))
                             .record(3, 1, garbage(100, 'x'))
                             .comment(1, "first")
                             .closing();
                     },
                     "", "", "first\r\n" + expanded("A.TXT") + expanded("B.TXT") + expanded("C.TXT"), 0,
                     all_abc});
    cases.push_back({"RecordsOfAPassedOverHeaderShiftByOne",
                     [] {
                         // Entry 2 is damaged, so the second entry accepted is C and
                         // it receives the records stored for entry 2.
                         HeaderFields bad = entry_fields(2, "B.TXT", "bravo!");
                         // Makes the header invalid, so the scan passes over 29 + 6 = 35 bytes.
                         // Only two entries are accepted in all, so the comment for entry 3 is
                         // never shown.
                         bad.method = 0xEE;
                         return ArchiveBuilder()
                             .stored("A.TXT", "alpha")
                             .entry(bad, "bravo!")
                             .stored("C.TXT", "charlie")
                             .end_marker()
                             .comment(2, "for two")
                             .comment(3, "for three")
                             .closing();
                     },
                     "", "",
                     expanded("A.TXT") + warning + skipped(35) + "for two\r\n" + expanded("C.TXT"), 0,
                     {{"C:\\A.TXT", "alpha"}, {"C:\\C.TXT", "charlie"}}});
    // Entry 1 has an empty path and entry 3 has none, and both land directly in the target
    // directory. Setup adds only the drive, so OUT and DOCS must be created by the run.
    cases.push_back({"PathsUnderSwitchPWithMissingDirectories",
                     [] { return abc().end_marker().path(1, "").path(2, "DOCS\\").closing(); },
                     " /P D:\\OUT", "",
                     expanded("D:\\OUT\\A.TXT") + expanded("D:\\OUT\\DOCS\\B.TXT") +
                         expanded("D:\\OUT\\C.TXT"),
                     0,
                     {{"D:\\OUT\\A.TXT", "alpha"},
                      {"D:\\OUT\\DOCS\\B.TXT", "bravo!"},
                      {"D:\\OUT\\C.TXT", "charlie"}},
                     [](FakeServices& dos) { dos.add_drive('D'); }});
    // Without the switch the stored path has no effect. The console shows the target as typed,
    // relative, while the file ends up under the current directory C:\.
    cases.push_back({"PathsIgnoredWithoutSwitchP",
                     [] { return abc().end_marker().path(2, "DOCS\\").closing(); }, " SUB", "",
                     expanded("SUB\\A.TXT") + expanded("SUB\\B.TXT") + expanded("SUB\\C.TXT"), 0,
                     {{"C:\\SUB\\A.TXT", "alpha"}, {"C:\\SUB\\B.TXT", "bravo!"}, {"C:\\SUB\\C.TXT", "charlie"}}});
    // Keys other than the answers are echoed and ignored. The final n keeps the old contents, and
    // declining is not an error.
    cases.push_back({"ExistingFileKeysXSevenN",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, "", "x7n",
                     "A.TXT exists.  Overwrite it? [Y/N]:x7n\r\n", 0, {{"C:\\A.TXT", "old"}},
                     [](FakeServices& dos) { dos.put_file("C:\\A.TXT", "old"); }});
    cases.push_back({"ExistingFileAnsweredYes",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, "", "Y",
                     "A.TXT exists.  Overwrite it? [Y/N]:Y\r\n" + expanded("A.TXT"), 0,
                     {{"C:\\A.TXT", "alpha"}},
                     [](FakeServices& dos) { dos.put_file("C:\\A.TXT", "old"); }});
    cases.push_back({"ExistingFileWithSwitchW",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, " /W", "",
                     expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}},
                     [](FakeServices& dos) { dos.put_file("C:\\A.TXT", "old"); }});
    // The question appears only if the check for an existing file also looks for hidden ones;
    // otherwise the file would be replaced unasked.
    cases.push_back({"HiddenExistingFileIsAskedAbout",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, "", "n",
                     "A.TXT exists.  Overwrite it? [Y/N]:n\r\n", 0, {{"C:\\A.TXT", "old"}},
                     [](FakeServices& dos) { dos.put_file("C:\\A.TXT", "old", platform::attr_hidden); }});
    // The switch suppresses the question but does not lift the read-only attribute. Creating the
    // file is refused, the old contents stay, and the run goes on with exit code 0.
    cases.push_back({"ReadOnlyFileWithSwitchW",
                     [] { return abc().end_marker(); }, " /W", "",
                     "Could not open A.TXT\r\n" + expanded("B.TXT") + expanded("C.TXT"), 0,
                     {{"C:\\A.TXT", "old"}, {"C:\\B.TXT", "bravo!"}, {"C:\\C.TXT", "charlie"}},
                     [](FakeServices& dos) { dos.put_file("C:\\A.TXT", "old", platform::attr_read_only); }});
    // No question is asked, because the check for an existing file does not match directories; the
    // create call is what fails.
    cases.push_back({"DirectoryOfTheSameName",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, "", "",
                     "Could not open A.TXT\r\n", 0, {},
                     [](FakeServices& dos) { dos.put_directory("C:\\A.TXT"); }});
    // Three free bytes cannot take the five of "alpha". The short write removes the partial file
    // and stops the run, so B.TXT is not even announced.
    cases.push_back({"DiskFullLeavesNoFileAndStops",
                     [] { return abc().end_marker(); }, "", "",
                     "Expanding A.TXT" + empty_bar + "Disk full or write error\r\n", 7, {},
                     [](FakeServices& dos) { dos.set_free_bytes('C', 3); }});
    cases.push_back({"ReadErrorOnDataDeletesAndStops",
                     [] { return abc().end_marker(); }, "", "",
                     "Expanding A.TXT" + empty_bar + "Disk Error\r\n", 7, {},
                     [](FakeServices& dos) {
                         dos.put_file(own_path, "");
                         // The fault sits on the third data byte: program, then 29 header bytes,
                         // then 2 bytes into "alpha". The header still reads well, and the failure
                         // comes after the output file was created, which must then be deleted.
                         dos.fail_read_at(own_path, program_size + 29 + 2, platform::dos_read_fault);
                     }});
    cases.push_back({"WriteErrorIsReportedByItsCode",
                     [] { return abc().end_marker(); }, "", "",
                     "Expanding A.TXT" + empty_bar + "Invalid drive\r\n", 7, {},
                     [](FakeServices& dos) { dos.fail_write(1, platform::dos_invalid_drive); }});
    // An access refusal concerns one file only, so the run continues; the next case has a create
    // error that ends it.
    cases.push_back({"CreateRefusedWithCodeFiveGoesOn",
                     [] { return abc().end_marker(); }, "", "",
                     "Could not open A.TXT\r\n" + expanded("B.TXT") + expanded("C.TXT"), 0,
                     {{"C:\\B.TXT", "bravo!"}, {"C:\\C.TXT", "charlie"}},
                     [](FakeServices& dos) { dos.fail_create(1, platform::dos_access_denied); }});
    // The message is that of the error code, without "Could not open" and without a file name, and
    // the exit code is 7.
    cases.push_back({"CreateFailingWithCodeFifteenStops",
                     [] { return abc().end_marker(); }, "", "", "Invalid drive\r\n", 7, {},
                     [](FakeServices& dos) { dos.fail_create(1, platform::dos_invalid_drive); }});
    // With a size of 0 there is no data to advance the bar, yet it must come out complete and an
    // empty file must exist.
    cases.push_back({"EmptyStoredEntry",
                     [] { return ArchiveBuilder().stored("E.TXT", "").end_marker(); }, "", "",
                     expanded("E.TXT"), 0, {{"C:\\E.TXT", ""}}});
    cases.push_back({"TargetDirectoryCreatedOnFirstEntry",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, " NEW\\SUB",
                     "", expanded("NEW\\SUB\\A.TXT"), 0, {{"C:\\NEW\\SUB\\A.TXT", "alpha"}}});
    cases.push_back({"UnknownSwitchIsIgnored",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, " /X", "",
                     expanded("A.TXT"), 0, {{"C:\\A.TXT", "alpha"}}});
    // A slash followed by a space is not a switch, so the W behind it is taken as the target
    // directory.
    cases.push_back({"SlashSpaceWIsTheDirectoryW",
                     [] { return ArchiveBuilder().stored("A.TXT", "alpha").end_marker(); }, " / W", "",
                     expanded("W\\A.TXT"), 0, {{"C:\\W\\A.TXT", "alpha"}}});
    return cases;
}

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, TranscriptFilesAndExitCode) {
    const RunCase& c = GetParam();
    FakeServices dos;
    if (c.setup) {
        // The setup may need the program file in place (read faults); run_sfx
        // puts it there again with its bytes.
        dos.put_file(own_path, "");
        c.setup(dos);
    }
    const int code = run_sfx(dos, c.archive().bytes(), c.tail, c.keys);
    // Compared in printable form first, so that a failure can be read; the next check then
    // compares the raw bytes.
    EXPECT_EQ(test_support::visible(dos.transcript), test_support::visible(c.transcript));
    EXPECT_EQ(dos.transcript, c.transcript);
    EXPECT_EQ(code, c.exit_code);
    std::map<std::string, std::string> files;
    for (const std::string& path : dos.listing()) {
        // Directories are listed with a trailing backslash and are left out, so a row does not
        // state which directories a run created.
        if (path.back() == '\\' || path == own_path) continue;
        files[path] = dos.contents(path);
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(dos.keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Extractor, Run, ::testing::ValuesIn(run_cases()),
                         test_support::CaseName());

TEST(Run, ExtractedFileGetsTheStoredDateAndTime) {
    FakeServices dos;
    const uint16_t date = test_support::dos_date(1999, 12, 31);
    // DOS stores seconds in steps of two, so the value must be even to come back unchanged.
    const uint16_t time = test_support::dos_time(23, 59, 58);
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha", date, time).end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    const test_support::FakeFile* f = dos.find("C:\\A.TXT");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->date, date);
    EXPECT_EQ(f->time, time);
    EXPECT_EQ(dos.open_handles(), 2) << "only the two handles on the program stay open";
}

TEST(Run, StoredDataMovesInWholeBlocksOneHostCallEach) {
    // 200,000 bytes through 65,024-byte blocks: four reads and four writes.
    FakeServices dos;
    std::string data(200000, '\0');
    // The shifted term makes blocks differ. 65024 is a multiple of 256, so i * 7 alone would give
    // identical bytes in each block, and a block written twice or out of order would go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
    ArchiveBuilder a;
    a.stored("BIG.BIN", data).end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.contents("C:\\BIG.BIN"), data);
    EXPECT_EQ(dos.count_calls("write_file"), 4);
    // 3 * 65024 = 195072, which leaves 4928 bytes for the fourth read. Naming the handle keeps
    // reads on other handles out of the count.
    EXPECT_EQ(dos.count_calls("read_file 6 65024"), 3);
    EXPECT_EQ(dos.count_calls("read_file 6 4928"), 1);
    EXPECT_EQ(dos.transcript, expanded("BIG.BIN"));
}

TEST(Run, ProgressOfALargeEntryHalvesBothCounts) {
    // 100,000 bytes in blocks of 1,536 (little memory): the bar grows cell by
    // cell, and the bytes still end with ten cells and "Finished. ".
    FakeServices dos;
    // Counted in paragraphs: 2514 go to the state block, and of the 1000 left the input block
    // receives 96, which is 96 * 16 = 1536 bytes. The entry then takes 66 blocks, the last holding
    // 160 bytes.
    dos.set_largest_free(2514 + 1000);
    std::string data(100000, 'q');
    ArchiveBuilder a;
    a.stored("P.BIN", data).end_marker();
    EXPECT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, expanded("P.BIN"));
    EXPECT_EQ(dos.contents("C:\\P.BIN"), data);
}

TEST(Run, OwnFileThatCannotBeOpened) {
    struct Case {
        uint16_t error;
        std::string transcript;
        int code;
    };
    for (const Case& c : {Case{platform::dos_file_not_found, "Could not open C:\\SCRIBX.EXE\r\n", 0},
                          Case{platform::dos_access_denied, "Could not open C:\\SCRIBX.EXE\r\n", 0},
                          Case{platform::dos_invalid_drive, "Invalid drive\r\n", 7}}) {
        FakeServices dos;
        // The first open of the run is the one on the program itself, so nothing of the archive
        // has been read when it fails. A missing or refused file gives exit code 0; other errors
        // stop with 7, as for create.
        dos.fail_open(1, c.error);
        EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A.TXT", "alpha").end_marker().bytes()), c.code);
        EXPECT_EQ(dos.transcript, c.transcript);
        EXPECT_EQ(dos.find("C:\\A.TXT"), nullptr);
    }
}

TEST(Run, DosTwoOpensOwnNameInTheCurrentDirectory) {
    FakeServices dos;
    dos.set_dos_version(2, 11);
    dos.set_environment({"PATH=C:\\"}, "");  // DOS 2 stores no program path
    EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A.TXT", "alpha").end_marker().bytes()), 0);
    // The bare name is enough because the program lies in the current directory. Both of its
    // handles must be opened by that same name.
    EXPECT_EQ(dos.count_calls("open_file SCRIBX.EXE 0"), 2);
    EXPECT_EQ(dos.contents("C:\\A.TXT"), "alpha");
}

TEST(Run, ProgramPathBehindTheEnvironmentIsUsedFromDosThree) {
    FakeServices dos;
    dos.set_environment({"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\;D:\\"}, "C:\\SCRIBX.EXE");
    EXPECT_EQ(run_sfx(dos, ArchiveBuilder().stored("A.TXT", "alpha").end_marker().bytes()), 0);
    EXPECT_EQ(dos.count_calls("open_file C:\\SCRIBX.EXE 0"), 2);
}

}  // namespace

namespace {

using namespace extractor_test;

TEST(Run, DataRunningPastTheEndOfTheFile) {
    // A header that claims 2 GB of data: its bytes run out, the CRC fails,
    // and the next header is looked for behind the end of the file, which
    // reads as the end of the archive without an end marker.
    test_support::FakeServices dos;
    test_support::HeaderFields f;
    f.name = "HUGE.BIN";
    // The end of the data computed from this size lies far behind the real end of the file.
    f.packed_size = 0x7FFFFFF0;
    f.unpacked_size = 100;
    f.crc = 0x1234;
    test_support::ArchiveBuilder a;
    a.entry(f, "only a few bytes");
    EXPECT_EQ(run_sfx(dos, a.bytes()), 1);
    // The 16 bytes present are 16 percent of the claimed 100, which fills one cell of ten. The
    // warning that follows does not change the exit code of 1.
    EXPECT_EQ(dos.transcript, damaged("HUGE.BIN", 1) + warning);
    EXPECT_EQ(dos.find("C:\\HUGE.BIN"), nullptr);
}

}  // namespace
