// `tallyset extract` writes what the self-extractor would write and nothing
// else: entries whose output would leave the target folder (by their name,
// their stored path or a symbolic link on the way), name a DOS device or
// replace the archive itself are refused and named; an existing file is
// replaced only by a rename (never written through a link or into a hard
// link); damaged entries leave no file and damaged headers are passed over
// as the self-extractor passes them (checked against a run of it); a break
// leaves no part of a file; bare archives and self-extracting files made
// for the host, for DOS or elsewhere give the product back with its dates.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/byte_layout.h"
#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempDir;
using test_support::ArchiveBuilder;
using tool_test::tallyset;

// Everything below root by relative path: a file as its bytes, a folder as
// "/", a symbolic link as "-> " and its target. Links are not followed.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();  // relative() would follow links
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[rel] = "/";
        else
            out[rel] = e2e::read_file(it->path().string());
    }
    return out;
}

using Tree = std::map<std::string, std::string>;

// ---- Refusals and what existing names keep -----------------------------------

// Every case's archive lies at work/X.ARC (or where archive_at says) and
// is extracted into work/out; work/outside/VICTIM.TXT stands for what lies
// beyond the target folder.
struct SafetyCase {
    const char* name;
    std::string archive;
    std::vector<std::string> options;  // behind "extract ARCHIVE -d out"
    void (*lay)(const TempDir& work);  // what is there first; may be null
    std::string out;                   // standard output, whole
    std::string err;
    int code;
    Tree made;                         // work's tree afterwards, less the archive and outside/
    const char* archive_at = "X.ARC";
};

void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

// An unsafe entry followed by one that is sound, so that the run is seen
// to go on.
std::string then_ok(ArchiveBuilder b) { return b.stored("OK.TXT", "good").end_marker().closing().bytes(); }

std::string with_path(const std::string& name, const std::string& path) {
    return ArchiveBuilder().stored(name, "evil").stored("OK.TXT", "good").end_marker().path(1, path).closing().bytes();
}

std::string one(const std::string& name, const std::string& data) {
    return ArchiveBuilder().stored(name, data).end_marker().closing().bytes();
}

void link(const std::string& target, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    fs::create_symlink(target, at);
}

std::string not_extracted(const std::string& names, int count = 1, int of = 2) {
    return "tallyset extract: " + std::to_string(count) + " of " + std::to_string(of) +
           " entries not extracted: " + names + "\n";
}

std::vector<SafetyCase> safety_cases() {
    const Tree ok = {{"out", "/"}, {"out/OK.TXT", "good"}};
    const std::string ok_line = "OK.TXT: extracted\n";
    auto plus = [](Tree t, const Tree& more) {
        t.insert(more.begin(), more.end());
        return t;
    };
    return {
        {"DotDotInTheName", then_ok(ArchiveBuilder().stored("..\\EVIL.TXT", "evil")), {}, nullptr,
         "..\\EVIL.TXT: unsafe name; not extracted\n" + ok_line, not_extracted("..\\EVIL.TXT"), 1, ok},
        {"DotDotInTheStoredPath", with_path("EVIL.TXT", "..\\"), {"--paths"}, nullptr,
         "..\\EVIL.TXT: unsafe stored path; not extracted\n" + ok_line, not_extracted("..\\EVIL.TXT"), 1, ok},
        {"DotDotThroughADeeperPath", with_path("EVIL.TXT", "DOCS\\..\\..\\"), {"--paths"}, nullptr,
         "DOCS\\..\\..\\EVIL.TXT: unsafe stored path; not extracted\n" + ok_line,
         not_extracted("DOCS\\..\\..\\EVIL.TXT"), 1, ok},
        // Without --paths the stored path is not used, as without /P.
        {"StoredPathNotUsedWithoutPaths", with_path("EVIL.TXT", "..\\"), {}, nullptr,
         "EVIL.TXT: extracted\n" + ok_line, "", 0, plus(ok, {{"out/EVIL.TXT", "evil"}})},
        {"AbsoluteName", then_ok(ArchiveBuilder().stored("\\EVIL.TXT", "evil")), {}, nullptr,
         "\\EVIL.TXT: unsafe name; not extracted\n" + ok_line, not_extracted("\\EVIL.TXT"), 1, ok},
        {"AbsoluteStoredPath", with_path("EVIL.TXT", "\\TMP\\"), {"--paths"}, nullptr,
         "\\TMP\\EVIL.TXT: unsafe stored path; not extracted\n" + ok_line, not_extracted("\\TMP\\EVIL.TXT"), 1, ok},
        {"AbsoluteHostStylePath", with_path("EVIL.TXT", "/tmp/"), {"--paths"}, nullptr,
         "/tmp/EVIL.TXT: unsafe stored path; not extracted\n" + ok_line, not_extracted("/tmp/EVIL.TXT"), 1, ok},
        {"DriveLetterInTheName", then_ok(ArchiveBuilder().stored("C:EVIL.TXT", "evil")), {}, nullptr,
         "C:EVIL.TXT: unsafe name; not extracted\n" + ok_line, not_extracted("C:EVIL.TXT"), 1, ok},
        {"DriveLetterInTheStoredPath", with_path("EVIL.TXT", "C:\\"), {"--paths"}, nullptr,
         "C:\\EVIL.TXT: unsafe stored path; not extracted\n" + ok_line, not_extracted("C:\\EVIL.TXT"), 1, ok},
        {"DeviceNames",
         then_ok(ArchiveBuilder()
                     .stored("CON", "evil")
                     .stored("NUL.TXT", "evil")
                     .stored("aux", "evil")
                     .stored("COM1.BIN", "evil")
                     .stored("LPT9", "evil")),
         {}, nullptr,
         "CON: unsafe name; not extracted\nNUL.TXT: unsafe name; not extracted\naux: unsafe name; not extracted\n"
         "COM1.BIN: unsafe name; not extracted\nLPT9: unsafe name; not extracted\n" +
             ok_line,
         not_extracted("CON, NUL.TXT, aux, COM1.BIN, LPT9", 5, 6), 1, ok},
        {"DeviceInTheStoredPath", with_path("EVIL.TXT", "PRN\\"), {"--paths"}, nullptr,
         "PRN\\EVIL.TXT: unsafe stored path; not extracted\n" + ok_line, not_extracted("PRN\\EVIL.TXT"), 1, ok},
        // Names DOS does not take, as the name or on the stored path: the
        // element is named.
        {"NameDosDoesNotTake", then_ok(ArchiveBuilder().stored("A+B.TXT", "evil")), {}, nullptr,
         "A+B.TXT: A+B.TXT is not a DOS name; not extracted\n" + ok_line, not_extracted("A+B.TXT"), 1, ok},
        {"StoredPathDosDoesNotTake", with_path("EVIL.TXT", "DOCS\\D+\\"), {"--paths"}, nullptr,
         "DOCS\\D+\\EVIL.TXT: D+ is not a DOS name; not extracted\n" + ok_line, not_extracted("DOCS\\D+\\EVIL.TXT"), 1,
         ok},
        // A folder on the path that is a link out of the target folder.
        {"SymbolicLinkLeavingTheFolder", with_path("EVIL.TXT", "DOCS\\"), {"--paths"},
         [](const TempDir& w) { link("../outside", w / "out/DOCS"); },
         "DOCS\\EVIL.TXT: the symbolic link DOCS on its path leads out of the target folder; not extracted\n" +
             ok_line,
         not_extracted("DOCS\\EVIL.TXT"), 1, plus(ok, {{"out/DOCS", "-> ../outside"}})},
        // ... also when an inner link is reached through one that stays.
        {"SymbolicLinkLeavingBehindOneThatStays", with_path("EVIL.TXT", "IN\\UP\\"), {"--paths"},
         [](const TempDir& w) {
             fs::create_directories(w / "out/SUB");
             link("SUB", w / "out/IN");
             link("../../outside", w / "out/SUB/UP");
         },
         "IN\\UP\\EVIL.TXT: the symbolic link IN\\UP on its path leads out of the target folder; not extracted\n" +
             ok_line,
         not_extracted("IN\\UP\\EVIL.TXT"), 1,
         plus(ok, {{"out/IN", "-> SUB"}, {"out/SUB", "/"}, {"out/SUB/UP", "-> ../../outside"}})},
        // A link that stays inside is followed.
        {"SymbolicLinkInsideIsFollowed", with_path("A.TXT", "DOCS\\"), {"--paths"},
         [](const TempDir& w) {
             fs::create_directories(w / "out/SUB");
             link("SUB", w / "out/DOCS");
         },
         "DOCS\\A.TXT: extracted\n" + ok_line, "", 0,
         plus(ok, {{"out/DOCS", "-> SUB"}, {"out/SUB", "/"}, {"out/SUB/A.TXT", "evil"}})},
        {"FileWhereTheStoredPathNeedsAFolder", with_path("A.TXT", "DOCS\\"), {"--paths"},
         [](const TempDir& w) {
             fs::create_directories(w / "out");
             e2e::write_file(w / "out/DOCS", "mine");
         },
         "DOCS\\A.TXT: DOCS is not a folder; not extracted\n" + ok_line, not_extracted("DOCS\\A.TXT"), 1,
         plus(ok, {{"out/DOCS", "mine"}})},
        // The archive itself, by its own name, through a link, or as a
        // hard link, is never replaced, even with --overwrite.
        {"OutputIsTheArchive", one("X.ARC", "evil"), {"--overwrite"}, nullptr,
         "X.ARC: it would replace the archive itself; not extracted\n", not_extracted("X.ARC", 1, 1), 1, {{"out", "/"}}, "out/X.ARC"},
        {"OutputLinksToTheArchive", one("A.TXT", "evil"), {"--overwrite"},
         [](const TempDir& w) { link("../X.ARC", w / "out/A.TXT"); },
         "A.TXT: it would replace the archive itself; not extracted\n", not_extracted("A.TXT", 1, 1), 1,
         {{"out", "/"}, {"out/A.TXT", "-> ../X.ARC"}}},
        {"OutputIsAHardLinkOfTheArchive", one("A.TXT", "evil"), {"--overwrite"},
         [](const TempDir& w) {
             fs::create_directories(w / "out");
             fs::create_hard_link(w / "X.ARC", w / "out/A.TXT");
         },
         "A.TXT: it would replace the archive itself; not extracted\n", not_extracted("A.TXT", 1, 1), 1,
         {{"out", "/"}, {"out/A.TXT", one("A.TXT", "evil")}}},
        // An existing link or hard link is replaced by the new file; what
        // it led to keeps its bytes.
        {"ExistingLinkIsReplacedNotWrittenThrough", one("A.TXT", "new"), {"--overwrite"},
         [](const TempDir& w) { link("../outside/VICTIM.TXT", w / "out/A.TXT"); }, "A.TXT: extracted\n", "", 0,
         {{"out", "/"}, {"out/A.TXT", "new"}}},
        {"ExistingHardLinkIsReplacedNotWrittenInto", one("A.TXT", "new"), {"--overwrite"},
         [](const TempDir& w) {
             fs::create_directories(w / "out");
             fs::create_hard_link(w / "outside/VICTIM.TXT", w / "out/A.TXT");
         },
         "A.TXT: extracted\n", "", 0, {{"out", "/"}, {"out/A.TXT", "new"}}},
        {"ExistingLinkIsRefusedByDefault", one("A.TXT", "new"), {},
         [](const TempDir& w) { link("../outside/VICTIM.TXT", w / "out/A.TXT"); },
         "A.TXT: exists; not replaced (--overwrite replaces it, --skip-existing keeps it)\n",
         not_extracted("A.TXT", 1, 1), 1, {{"out", "/"}, {"out/A.TXT", "-> ../outside/VICTIM.TXT"}}},
        {"ExistingFileKept", one("A.TXT", "new"), {"--skip-existing"},
         [](const TempDir& w) {
             fs::create_directories(w / "out");
             e2e::write_file(w / "out/A.TXT", "old");
         },
         "A.TXT: exists; kept\n", "", 0, {{"out", "/"}, {"out/A.TXT", "old"}}},
        {"FolderInTheWay", one("A.TXT", "new"), {"--overwrite"},
         [](const TempDir& w) { fs::create_directories(w / "out/A.TXT"); },
         "A.TXT: a folder of that name is in the way; not extracted\n", not_extracted("A.TXT", 1, 1), 1,
         {{"out", "/"}, {"out/A.TXT", "/"}}},
        // Names as DOS makes them (a to z upper-cased, cut to 8.3; code page
        // 437 in the host's form: 82h é, E1h ß), shown escaped in the C locale.
        {"NamesAsDosMakesThem",
         ArchiveBuilder()
             .stored("read.me", "1")
             .stored("LONGFILENAME", "2")
             .stored("\x82T\xE1.TXT", "3")
             .stored("E\x1B[2J.TXT", "4")
             .end_marker()
             .closing()
             .bytes(),
         {}, nullptr,
         "read.me: extracted\nLONGFILENAME: extracted\n\\x82T\\xE1.TXT: extracted\n"
         "E\\x1B[2J.TXT: unsafe name; not extracted\n",
         not_extracted("E\\x1B[2J.TXT", 1, 4), 1,
         {{"out", "/"}, {"out/READ.ME", "1"}, {"out/LONGFILE", "2"}, {"out/\u00E9T\u00DF.TXT", "3"}}},
    };
}

class ExtractSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(ExtractSafety, WritesOnlyWhatStaysInsideTheFolder) {
    NEED_TOOL();
    const SafetyCase& c = GetParam();
    TempDir work;
    fs::create_directories(fs::path(work / c.archive_at).parent_path());
    e2e::write_file(work / c.archive_at, c.archive);
    fs::create_directories(work / "outside");
    e2e::write_file(work / "outside/VICTIM.TXT", "victim");
    if (c.lay) c.lay(work);
    std::vector<std::string> args = {"extract", c.archive_at, "-d", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Outcome o = tallyset(args, work.path());
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.code, c.code);
    Tree made = tree_of(work.path());
    EXPECT_EQ(made[c.archive_at], c.archive) << "the archive changed";
    made.erase(c.archive_at);
    EXPECT_EQ(made["outside"], "/");
    EXPECT_EQ(made["outside/VICTIM.TXT"], "victim") << "what lies outside changed";
    made.erase("outside");
    made.erase("outside/VICTIM.TXT");
    EXPECT_EQ(made, c.made);
}

INSTANTIATE_TEST_SUITE_P(Tool, ExtractSafety, ::testing::ValuesIn(safety_cases()), test_support::CaseName());

// The archive's comment first, each entry's behind its line, indented and
// with no byte left to act on the terminal.
TEST(ExtractComments, ShownThroughTheCodePage) {
    NEED_TOOL();
    TempDir work;
    e2e::write_file(work / "X.ARC", ArchiveBuilder()
                                        .stored("A.TXT", "alpha")
                                        .stored("B.TXT", "bravo")
                                        .end_marker()
                                        .comment(0, "Ledger\x1B[2J\r\nsecond line\r\n")
                                        .comment(2, "\x07ring")
                                        .closing()
                                        .bytes());
    for (const char* locale : {"C", "C.UTF-8"}) {
        tool_test::Run how;
        how.env.push_back(std::string("LC_ALL=") + locale);
        const e2e::Outcome o = tallyset({"extract", "X.ARC", "-d", std::string("out-") + locale}, work.path(), how);
        EXPECT_EQ(o.out, std::string(locale) == "C"
                             ? "comment (archive):\n  Ledger\\x1B[2J\n  second line\nA.TXT: extracted\n"
                               "B.TXT: extracted\n  \\x07ring\n"
                             : "comment (archive):\n  Ledger\u2190[2J\n  second line\nA.TXT: extracted\n"
                               "B.TXT: extracted\n  \u2022ring\n");
        EXPECT_EQ(o.code, 0);
    }
}

// ---- Damaged archives: test, extract, and the self-extractor alike -----------

bool have_extractor() { return !e2e::program("scribx").empty(); }

std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

struct DamageCase {
    const char* name;
    std::string archive;
    bool paths;           // extract --paths, and the self-extractor /P
    std::string tested;   // `tallyset test`: standard output, whole
    std::string out;      // `tallyset extract`: standard output, whole
    std::string err;
    Tree made;            // the folder extracted into
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::vector<DamageCase> damage_cases() {
    test_support::HeaderFields bad = test_support::entry_fields(2, "B.TXT", "bravo");
    bad.crc ^= 0x1234;
    const std::string zeros(5000, '\0');
    const std::string cut_zeros =
        ArchiveBuilder().stored("A.TXT", "alpha").stored("Z.DAT", zeros).bytes().substr(0, 34 + 29 + 2000);
    const std::string header_damage = "bad entry header at offset 34; the extractor skips 40 bytes";
    const size_t record_at = 34 + 34 + 2;  // behind two entries of 5 bytes and the end marker
    return {
        {"CrcMismatch",
         ArchiveBuilder().stored("A.TXT", "alpha").entry(bad, "bravo").stored("C.TXT", "charlie").end_marker().bytes(),
         false,
         "A.TXT: OK\nB.TXT: CRC mismatch (" + hex4(test_support::crc16_reference("bravo")) + ", header " +
             hex4(bad.crc) + ")\nC.TXT: OK\n3 entries, 1 damaged\n",
         "A.TXT: extracted\nB.TXT: CRC mismatch; not extracted\nC.TXT: extracted\n", not_extracted("B.TXT", 1, 3),
         {{"A.TXT", "alpha"}, {"C.TXT", "charlie"}}},
        // Forty bytes of garbage in place of B's header's start.
        {"DamagedHeaderPassedOver",
         ArchiveBuilder().stored("A.TXT", "alpha").raw(std::string(40, 'g')).stored("B.TXT", "bravo").end_marker().bytes(),
         false, "A.TXT: OK\ndamage: damaged entry header at offset 34\n1 entries, 1 damaged\n",
         "A.TXT: extracted\nB.TXT: extracted\ndamage: " + header_damage + "\n",
         "tallyset extract: the archive is damaged\n", {{"A.TXT", "alpha"}, {"B.TXT", "bravo"}}},
        // The file ends inside an entry of zeros, whose CRC-16 is 0 however
        // much of it there is.
        {"FileCutInsideAnEntryOfZeros", cut_zeros, false,
         "A.TXT: OK\ndamage: entry Z.DAT runs past the end of the file\n1 entries, 1 damaged\n",
         "A.TXT: extracted\nZ.DAT: its data is cut short by the end of the file; not extracted\n"
         "damage: entry Z.DAT runs past the end of the file\n",
         "tallyset extract: 1 of 2 entries not extracted: Z.DAT; the archive is damaged\n", {{"A.TXT", "alpha"}}},
        // Five bytes of garbage in front of B's path record: found again,
        // so B still goes to its folder.
        {"DamagedRecordPassedOver",
         ArchiveBuilder()
             .stored("A.TXT", "alpha")
             .stored("B.TXT", "bravo")
             .end_marker()
             .raw("xyz12")
             .path(2, "DOCS\\")
             .closing()
             .bytes(),
         true,
         "A.TXT: OK\nB.TXT: OK\ndamage: damaged extended record at offset " + std::to_string(record_at) +
             "\n2 entries, 1 damaged\n",
         "A.TXT: extracted\nDOCS\\B.TXT: extracted\ndamage: bad extended record at offset " +
             std::to_string(record_at) + "; the extractor skips 5 bytes\n",
         "tallyset extract: the archive is damaged\n", {{"A.TXT", "alpha"}, {"DOCS", "/"}, {"DOCS/B.TXT", "bravo"}}},
    };
}

class ExtractDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ExtractDamage, SaysWhatIsDamagedAndExtractsWhatTheSelfExtractorWould) {
    NEED_TOOL();
    const DamageCase& c = GetParam();
    TempDir work;
    e2e::write_file(work / "X.ARC", c.archive);
    const e2e::Outcome tested = tallyset({"test", "X.ARC"}, work.path());
    EXPECT_EQ(tested.out, c.tested);
    EXPECT_EQ(tested.code, 1);
    std::vector<std::string> args = {"extract", "X.ARC", "-d", "out"};
    if (c.paths) args.push_back("--paths");
    const e2e::Outcome o = tallyset(args, work.path());
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(tree_of(work / "out"), c.made);

    // The self-extractor made of the same archive gives the same files.
    if (!have_extractor()) GTEST_SKIP() << "needs the scribx program";
    ASSERT_EQ(tallyset({"sfx", "X.ARC", "-o", "S.EXE"}, work.path()).code, 0);
    fs::create_directories(work / "scribx");
    std::vector<std::string> argv = {work / "S.EXE", "/N"};
    if (c.paths) argv.push_back("/P");
    (void)e2e::run(argv, work / "scribx", {"TALLYSET_DRIVES=C=" + (work / "scribx")}, "");
    EXPECT_EQ(tree_of(work / "scribx"), c.made);
}

INSTANTIATE_TEST_SUITE_P(Tool, ExtractDamage, ::testing::ValuesIn(damage_cases()), test_support::CaseName());

// A compressed entry cut short: the decoder runs out of data before its
// stream ends, and the file is not left behind.
TEST(ExtractDamage, CompressedEntryCutShortLeavesNoFile) {
    NEED_TOOL();
    TempDir work;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the ledger\r\n";
    e2e::write_file(work / "LEDGER.TXT", text);
    for (const char* method : {"10", "11"}) {
        ASSERT_EQ(tallyset({"pack", "-m", method, "-o", "P.ARC", "LEDGER.TXT"}, work.path()).code, 0);
        const std::string whole = e2e::read_file(work / "P.ARC");
        e2e::write_file(work / "X.ARC", whole.substr(0, 29 + (whole.size() - 29) / 2));
        const e2e::Outcome o = tallyset({"extract", "X.ARC", "-d", "out"}, work.path());
        EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "LEDGER.TXT: its data is cut short by the end of the file; not extracted")
            << method;
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(tree_of(work / "out"), (Tree{})) << method;
    }
}

// ---- Self-extracting files ---------------------------------------------------

std::string word(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

// An MZ program of size bytes whose header's size fields give that size,
// not ours: a self-extracting file made elsewhere.
std::string foreign_mz_program(uint32_t size) {
    std::string p = "MZ" + word(size % 512) + word((size + 511) / 512) + word(0) + word(32) + word(0x20) +
                    word(0xFFFF) + word(0) + word(0x800) + word(0) + word(0x10) + word(0) + word(0x1C) + word(0);
    p.resize(size, '\x90');
    return p;
}

struct SfxCase {
    const char* name;
    // The self-extracting file work/S.EXE made from work/P.ARC; false
    // when what it needs is not built.
    bool (*make)(const TempDir& work);
};

void PrintTo(const SfxCase& c, std::ostream* os) { *os << c.name; }

const SfxCase sfx_cases[] = {
    {"HostMade", [](const TempDir& w) { return tallyset({"sfx", "P.ARC", "-o", "S.EXE"}, w.path()).code == 0; }},
    {"DosMade", [](const TempDir& w) { return tallyset({"sfx", "--dos", "P.ARC", "-o", "S.EXE"}, w.path()).code == 0; }},
    {"MadeElsewhereForDos",
     [](const TempDir& w) {
         e2e::write_file(w / "S.EXE", foreign_mz_program(6867) + e2e::read_file(w / "P.ARC"));
         return true;
     }},
};

class ExtractSfx : public ::testing::TestWithParam<SfxCase> {};

TEST_P(ExtractSfx, GivesTheProductBackWithItsDates) {
    NEED_TOOL();
    TempDir work;
    const Tree product = {{"PROD", "/"},
                          {"PROD/README.TXT", "Read me.\r\n"},
                          {"PROD/DOCS", "/"},
                          {"PROD/DOCS/GUIDE.TXT", std::string(20000, 'g')},
                          {"PROD/DOCS/EMPTY.DAT", ""}};
    const timeval dated[2] = {{981158406, 0}, {981158406, 0}};  // 2001-02-03 00:00:06, an even second
    for (const auto& [path, bytes] : product) {
        if (bytes == "/") {
            fs::create_directories(work / path);
            continue;
        }
        e2e::write_file(work / path, bytes);
        ::utimes((work / path).c_str(), dated);
    }
    ASSERT_EQ(tallyset({"pack", "--paths", "-o", "P.ARC", "PROD"}, work.path()).code, 0);
    const SfxCase& c = GetParam();
    ASSERT_TRUE(c.make(work)) << "cannot make the self-extracting file";
    const e2e::Outcome o = tallyset({"extract", "S.EXE", "-d", "out", "--paths"}, work.path());
    EXPECT_EQ(o.out, "README.TXT: extracted\nDOCS\\EMPTY.DAT: extracted\nDOCS\\GUIDE.TXT: extracted\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, 0);
    Tree expected;
    for (const auto& [path, bytes] : product)
        if (path != "PROD") expected[path.substr(5)] = bytes;
    EXPECT_EQ(tree_of(work / "out"), expected);
    for (const auto& [path, bytes] : product) {
        if (bytes == "/") continue;
        struct stat st;
        ASSERT_EQ(::stat((work / ("out/" + path.substr(5))).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtime, dated[1].tv_sec) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, ExtractSfx, ::testing::ValuesIn(sfx_cases), test_support::CaseName());

TEST(ExtractSfx, ProgramWithoutAnArchiveIsRefused) {
    NEED_TOOL();
    TempDir work;
    e2e::write_file(work / "S.EXE", foreign_mz_program(2048));
    const e2e::Outcome o = tallyset({"extract", "S.EXE", "-d", "out"}, work.path());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "tallyset extract: S.EXE is a program with no archive behind it\n");
    EXPECT_EQ(o.code, 1);
}

// ---- A break while a file is written -------------------------------------------

constexpr size_t zeros_size = 20000000;
constexpr const char* zero_names[] = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT", "F.DAT", "G.DAT", "H.DAT"};

// Entries of 20,000,000 zeros packed by our packer, one under each name.
std::string archive_of_zeros(const TempDir& work) {
    std::ofstream(work / "zeros").close();
    if (::truncate((work / "zeros").c_str(), static_cast<off_t>(zeros_size)) != 0) return "";
    if (tallyset({"pack", "-m", "11", "-o", "z.arc", "zeros"}, work.path()).code != 0) return "";
    const std::string packed = e2e::read_file(work / "z.arc");
    const uint32_t packed_size = test_support::le32_at(packed, 15);
    test_support::HeaderFields f;
    f.method = 11;
    f.packed_size = packed_size;
    f.crc = test_support::le16_at(packed, 23);
    f.unpacked_size = zeros_size;
    ArchiveBuilder b;
    for (const char* name : zero_names) {
        f.name = name;
        b.entry(f, std::string_view(packed).substr(29, packed_size));
    }
    return b.end_marker().bytes();
}

// What the folder holds: only whole entries under their names, and while
// the tool runs, perhaps the temporary of the one being written (a name
// of its own beginning with a dot), which must be gone once it has ended.
void expect_only_whole_files(const std::string& folder, const char* when, bool running) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (running && name[0] == '.' && name.find(".tallyset-part") != std::string::npos) continue;
        bool known = false;
        for (const char* n : zero_names) known = known || name == n;
        EXPECT_TRUE(known) << when << ": " << name << " is left";
        EXPECT_EQ(fs::file_size(e.path()), zeros_size) << when << ": " << name << " is not whole";
    }
}

class ExtractBreak : public ::testing::TestWithParam<int> {};

TEST_P(ExtractBreak, LeavesNoPartOfAFile) {
    NEED_TOOL();
    TempDir work;
    const std::string archive = archive_of_zeros(work);
    ASSERT_FALSE(archive.empty());
    e2e::write_file(work / "Z.ARC", archive);
    fs::create_directories(work / "out");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(work.path().c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        ::execl(tool_test::tool().c_str(), "tallyset", "extract", "Z.ARC", "-d", "out", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stopped once the first file is in place: the next is being written.
    bool stopped = false;
    for (int i = 0; i < 60000 && !stopped; ++i) {
        if (fs::exists(work / "out/A.DAT")) stopped = ::kill(pid, SIGSTOP) == 0;
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stopped);
    expect_only_whole_files(work / "out", "stopped", true);
    const int sig = GetParam();
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    expect_only_whole_files(work / "out", "ended", false);
}

INSTANTIATE_TEST_SUITE_P(Tool, ExtractBreak, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// ---- The command line ------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string first_line;  // of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

const UsageCase usage_cases[] = {
    {"NoFile", {"extract"}, "tallyset extract: no file given"},
    {"TwoFiles", {"extract", "a.arc", "b.arc"}, "tallyset extract: more than one file given"},
    {"OverwriteAndSkip", {"extract", "a.arc", "--overwrite", "--skip-existing"},
     "tallyset extract: --overwrite and --skip-existing exclude each other"},
    {"FolderWithoutName", {"extract", "a.arc", "-d"}, "tallyset extract: option '-d' needs a folder"},
};

class ExtractUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ExtractUsage, IsAUsageError) {
    NEED_TOOL();
    TempDir work;
    const e2e::Outcome o = tallyset(GetParam().args, work.path());
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), GetParam().first_line);
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(Tool, ExtractUsage, ::testing::ValuesIn(usage_cases), test_support::CaseName());

}  // namespace
