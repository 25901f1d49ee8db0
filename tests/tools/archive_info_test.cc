// `tallyset list` and `tallyset test` say an archive is sound only where
// the extractor would extract it as it stands: an entry whose name or
// stored path its safety rules refuse, and extended records it would never
// take, are damage, shown byte for byte as a user sees them. Names, paths
// and comments reach the terminal only as code page 437 glyphs (or, where
// the locale cannot show them, escaped), and `list --json` gives scripts
// every field as the archive holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/byte_layout.h"
#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using test_support::ArchiveBuilder;
using tool_test::tallyset;

// A stored entry of name and data with a sound header.
ArchiveBuilder& stored(ArchiveBuilder& b, const std::string& name, const std::string& data) {
    return b.stored(name, data);
}

std::string archive_with(const std::string& name, const std::string& path_record = "", bool with_path = false) {
    ArchiveBuilder b;
    stored(b, name, "alpha").end_marker();
    if (with_path) b.path(1, path_record);
    return b.closing().bytes();
}

// The listing's head and the line of one stored entry of 5 bytes ("alpha"),
// whose name is name_length bytes in the archive.
const std::string head = "name         method     packed   unpacked   ratio  date and time        crc\n";
const std::string one_entry = "1 entries: 5 packed, 5 unpacked, ratio 100.0%\n";
std::string line_of(const std::string& shown_name, size_t name_length = 0) {
    std::string padded = shown_name;
    padded += std::string(12 - std::min<size_t>(12, name_length ? name_length : shown_name.size()), ' ');
    const std::string crc = [] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", test_support::crc16_reference("alpha"));
        return std::string(hex);
    }();
    return padded + "      2          5          5  100.0%  1994-06-15 13:45:30  " + crc + "\n";
}

struct InfoCase {
    const char* name;
    std::string archive;
    std::string listed;  // list: standard output, whole
    std::string tested;  // test: standard output, whole
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

std::vector<InfoCase> info_cases() {
    const std::string unsafe = "unsafe name; the extractor does not extract it";
    const std::string not_dos = "not a DOS name; the extractor cannot create it";
    return {
        // list and test once said OK for each of these.
        // Stored paths and names are shown as they are: one backslash.
        {"NameLeadingOutOfTheTarget", archive_with("..\\EVIL.TXT"),
         head + line_of("..\\EVIL.TXT") + one_entry + "damage: entry ..\\EVIL.TXT: " + unsafe + "\n",
         "..\\EVIL.TXT: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"DeviceName", archive_with("CON.TXT"),
         head + line_of("CON.TXT") + one_entry + "damage: entry CON.TXT: " + unsafe + "\n",
         "CON.TXT: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"NameWithADrive", archive_with("C:AUTOEXEC"),
         head + line_of("C:AUTOEXEC") + one_entry + "damage: entry C:AUTOEXEC: " + unsafe + "\n",
         "C:AUTOEXEC: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"StoredPathLeadingOut", archive_with("A.TXT", "..\\", true),
         head + line_of("A.TXT") + one_entry + "path (entry 1): ..\\\n" +
             "damage: entry A.TXT: unsafe stored path ..\\; the extractor does not extract it with /P\n",
         "A.TXT: unsafe stored path ..\\; the extractor does not extract it with /P\n1 entries, 1 damaged\n"},
        {"StoredPathLongerThanItsBuffer", archive_with("A.TXT", std::string(80, 'P') + "\\", true),
         head + line_of("A.TXT") + one_entry + "path (entry 1): " + std::string(80, 'P') + "\\\n" +
             "damage: entry A.TXT: stored path longer than 79 bytes; the extractor does not extract it with /P\n",
         "A.TXT: stored path longer than 79 bytes; the extractor does not extract it with /P\n"
         "1 entries, 1 damaged\n"},
        // The extractor takes records only in ascending order of entry: the
        // archive comment behind entry 1's path is never shown.
        {"RecordsOutOfOrder",
         [] {
             ArchiveBuilder b;
             stored(b, "A.TXT", "alpha").end_marker().path(1, "DOCS\\").comment(0, "Hello");
             return b.closing().bytes();
         }(),
         head + line_of("A.TXT") + one_entry + "path (entry 1): DOCS\\\n" +
             "damage: extended record at offset 49 (entry 0) comes after those of entry 1; the extractor takes "
             "no record from there on\n",
         "A.TXT: OK\ndamage: extended record at offset 49 (entry 0) comes after those of entry 1; the extractor "
         "takes no record from there on\n1 entries, 1 damaged\n"},
        {"RecordForAnEntryThatIsNotThere",
         [] {
             ArchiveBuilder b;
             stored(b, "A.TXT", "alpha").end_marker().comment(2, "Hello");
             return b.closing().bytes();
         }(),
         head + line_of("A.TXT") + one_entry +
             "damage: extended record at offset 36 belongs to entry 2, but the archive holds 1 entries\n",
         "A.TXT: OK\ndamage: extended record at offset 36 belongs to entry 2, but the archive holds 1 entries\n"
         "1 entries, 1 damaged\n"},
        // Names that the extractor's rules let through but DOS does not
        // take: its create fails, as does its making of the folder under
        // /P. Found by fuzzing: list and test said OK and exited 0.
        {"NameDosDoesNotTake", archive_with("A+B.TXT"),
         head + line_of("A+B.TXT") + one_entry + "damage: entry A+B.TXT: " + not_dos + "\n",
         "A+B.TXT: " + not_dos + "\n1 entries, 1 damaged\n"},
        {"NameOfTwoDots", archive_with("A.B.C"),
         head + line_of("A.B.C") + one_entry + "damage: entry A.B.C: " + not_dos + "\n",
         "A.B.C: " + not_dos + "\n1 entries, 1 damaged\n"},
        {"StoredPathDosDoesNotTake", archive_with("A.TXT", "D+\\", true),
         head + line_of("A.TXT") + one_entry + "path (entry 1): D+\\\n" +
             "damage: entry A.TXT: stored path D+\\ holds a name DOS does not take; the extractor cannot create "
             "it with /P\n",
         "A.TXT: stored path D+\\ holds a name DOS does not take; the extractor cannot create it with /P\n"
         "1 entries, 1 damaged\n"},
        // Safe names and paths stay sound.
        {"SoundWithAPath", archive_with("A.TXT", "DOCS\\", true),
         head + line_of("A.TXT") + one_entry + "path (entry 1): DOCS\\\n", "A.TXT: OK\n1 entries, 0 damaged\n"},
    };
}

class ArchiveInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ArchiveInfo, ListAndTestSayWhatTheExtractorWouldDo) {
    NEED_TOOL();
    const InfoCase& c = GetParam();
    TempDir dir;
    e2e::write_file(dir / "A.ARC", c.archive);
    const bool sound = c.tested.find(" 0 damaged") != std::string::npos;
    const e2e::Outcome listed = tallyset({"list", "A.ARC"}, dir.path());
    EXPECT_EQ(listed.out, c.listed);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.code, sound ? 0 : 1);
    const e2e::Outcome tested = tallyset({"test", "A.ARC"}, dir.path());
    EXPECT_EQ(tested.out, c.tested);
    EXPECT_EQ(tested.err, "");
    EXPECT_EQ(tested.code, sound ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Tool, ArchiveInfo, ::testing::ValuesIn(info_cases()), test_support::CaseName());

// ---- Archive text on the terminal ------------------------------------------

// Names, a path and comments holding control bytes (ESC [2J clears a
// terminal, BEL rings it, 9Bh is CSI to an 8-bit terminal, NUL) and bytes
// above 7Fh. The second name and the path are refused (a control byte).
std::string archive_of_odd_bytes() {
    ArchiveBuilder b;
    stored(b, "\x82T\x7F\xFF.TXT", "alpha");
    stored(b, "E\x1B.TXT", "alpha");
    b.end_marker().comment(0, std::string("Hi\x1B[2J\x07\x9B\x00!\r\nline 2\r\n", 19));
    b.path(1, "D\x01R\\").comment(1, "x\ry\nz");
    return b.closing().bytes();
}

struct TextCase {
    const char* name;
    const char* locale;  // LC_ALL for the run; empty: none, the C locale
    std::string listed;
    std::string tested;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::vector<TextCase> text_cases() {
    const std::string unsafe = ": unsafe name; the extractor does not extract it\n";
    auto unsafe_path = [](const std::string& path) {
        return ": unsafe stored path " + path + "; the extractor does not extract it with /P\n";
    };
    const std::string totals = "2 entries: 10 packed, 10 unpacked, ratio 100.0%\n";
    return {
        // Where the locale cannot show the glyphs, every byte outside
        // printable ASCII is escaped; a backslash stays one.
        {"EscapedInTheCLocale", "",
         head + line_of("\\x82T\\x7F\\xFF.TXT", 8) + line_of("E\\x1B.TXT", 6) + totals +
             "comment (archive):\n  Hi\\x1B[2J\\x07\\x9B\\x00!\n  line 2\n" + "path (entry 1): D\\x01R\\\n" +
             "comment (entry 1):\n  x\n  y\n  z\n" + "damage: entry \\x82T\\x7F\\xFF.TXT" +
             unsafe_path("D\\x01R\\") + "damage: entry E\\x1B.TXT" + unsafe,
         "\\x82T\\x7F\\xFF.TXT" + unsafe_path("D\\x01R\\") + "E\\x1B.TXT" + unsafe + "2 entries, 2 damaged\n"},
        // In a UTF-8 locale each byte is its code page 437 glyph: 82h é,
        // 7Fh ⌂, FFh a no-break space, 1Bh ←, 07h •, 9Bh ¢, 00h a space,
        // 01h ☺. A comment's CR LF, LF and CR end its lines.
        {"GlyphsInAUtf8Locale", "C.UTF-8",
         head + line_of("\u00E9T\u2302\u00A0.TXT", 8) + line_of("E\u2190.TXT", 6) + totals +
             "comment (archive):\n  Hi\u2190[2J\u2022\u00A2 !\n  line 2\n" + "path (entry 1): D\u263AR\\\n" +
             "comment (entry 1):\n  x\n  y\n  z\n" + "damage: entry \u00E9T\u2302\u00A0.TXT" +
             unsafe_path("D\u263AR\\") + "damage: entry E\u2190.TXT" + unsafe,
         "\u00E9T\u2302\u00A0.TXT" + unsafe_path("D\u263AR\\") + "E\u2190.TXT" + unsafe + "2 entries, 2 damaged\n"},
    };
}

class ArchiveText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ArchiveText, NoByteOfTheArchiveReachesTheTerminalAsItIs) {
    NEED_TOOL();
    const TextCase& c = GetParam();
    TempDir dir;
    e2e::write_file(dir / "A.ARC", archive_of_odd_bytes());
    tool_test::Run how;
    if (*c.locale) how.env.push_back(std::string("LC_ALL=") + c.locale);
    const e2e::Outcome listed = tallyset({"list", "A.ARC"}, dir.path(), how);
    EXPECT_EQ(listed.out, c.listed);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.code, 1);
    const e2e::Outcome tested = tallyset({"test", "A.ARC"}, dir.path(), how);
    EXPECT_EQ(tested.out, c.tested);
    EXPECT_EQ(tested.code, 1);
}

INSTANTIATE_TEST_SUITE_P(Tool, ArchiveText, ::testing::ValuesIn(text_cases()), test_support::CaseName());

// ---- list --json -------------------------------------------------------------

struct JsonCase {
    const char* name;
    std::string archive;
    std::string json;
    int code;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

std::string number(uint32_t v) { return std::to_string(v); }

std::vector<JsonCase> json_cases() {
    using test_support::crc16_reference;
    using test_support::dos_date;
    using test_support::dos_time;
    const uint16_t date = dos_date(1994, 6, 15), time = dos_time(13, 45, 30);
    const std::string alpha_crc = number(crc16_reference("alpha"));
    const std::string dated = ", \"date_time\": \"1994-06-15T13:45:30\", \"dos_date\": " + number(date) +
                              ", \"dos_time\": " + number(time);
    const std::string alpha = "\"method\": 2, \"packed_size\": 5, \"unpacked_size\": 5, \"crc\": " + alpha_crc + dated;
    // Month 0 and hour 24 are no moment: the words are still given.
    test_support::HeaderFields old = test_support::entry_fields(5, "OLD.DAT", "xyz");
    old.date = dos_date(1994, 0, 15);
    old.time = dos_time(24, 0, 0);
    return {
        {"EveryFieldAsStored",
         ArchiveBuilder()
             .stored("README.TXT", "alpha")
             .entry(old, "xyz")
             .stored("CON", "alpha")
             .stored("\x82.TXT", "alpha")
             .end_marker()
             .comment(0, "Hello\r\n")
             .path(1, "DOCS\\")
             .comment(1, "Say \"hi\"\r\nC:\\>")
             .comment(1, "again")
             .path(4, "..\\")
             .closing()
             .bytes(),
         "{\n  \"self_extracting\": false,\n  \"archive_offset\": 0,\n  \"comment\": \"Hello\\r\\n\",\n"
         "  \"entries\": [\n"
         "    {\"name\": \"README.TXT\", \"path\": \"DOCS\\\\\", " + alpha +
             ", \"comment\": \"Say \\\"hi\\\"\\r\\nC:\\\\>\\r\\nagain\", \"status\": \"ok\"},\n"
         "    {\"name\": \"OLD.DAT\", \"path\": null, \"method\": 5, \"packed_size\": 3, \"unpacked_size\": 3, "
         "\"crc\": " + number(crc16_reference("xyz")) + ", \"date_time\": null, \"dos_date\": " + number(old.date) +
             ", \"dos_time\": " + number(old.time) + ", \"comment\": null, \"status\": \"unsupported method\"},\n"
         "    {\"name\": \"CON\", \"path\": null, " + alpha + ", \"comment\": null, \"status\": \"unsafe name\"},\n"
         "    {\"name\": \"\u00E9.TXT\", \"path\": \"..\\\\\", " + alpha +
             ", \"comment\": null, \"status\": \"unsafe stored path\"}\n"
         "  ],\n  \"damage\": []\n}\n",
         1},
        {"Damaged",
         ArchiveBuilder().stored("A.TXT", "alpha").raw("garbage").end_marker().bytes(),
         "{\n  \"self_extracting\": false,\n  \"archive_offset\": 0,\n  \"comment\": null,\n  \"entries\": [\n"
         "    {\"name\": \"A.TXT\", \"path\": null, " + alpha + ", \"comment\": null, \"status\": \"ok\"}\n"
         "  ],\n  \"damage\": [\"damaged entry header at offset 34\"]\n}\n",
         1},
        {"NamesDosDoesNotTake",
         ArchiveBuilder().stored("A B", "alpha").stored("A.TXT", "alpha").end_marker().path(2, "D+\\").closing().bytes(),
         "{\n  \"self_extracting\": false,\n  \"archive_offset\": 0,\n  \"comment\": null,\n  \"entries\": [\n"
         "    {\"name\": \"A B\", \"path\": null, " + alpha + ", \"comment\": null, \"status\": \"not a DOS name\"},\n"
         "    {\"name\": \"A.TXT\", \"path\": \"D+\\\\\", " + alpha +
             ", \"comment\": null, \"status\": \"stored path not a DOS path\"}\n"
         "  ],\n  \"damage\": []\n}\n",
         1},
        {"Empty", ArchiveBuilder().end_marker().bytes(),
         "{\n  \"self_extracting\": false,\n  \"archive_offset\": 0,\n  \"comment\": null,\n  \"entries\": [],\n"
         "  \"damage\": []\n}\n",
         0},
    };
}

class ListJson : public ::testing::TestWithParam<JsonCase> {};

// Whatever the locale: JSON text is UTF-8.
TEST_P(ListJson, GivesEveryFieldAsTheArchiveHoldsIt) {
    NEED_TOOL();
    const JsonCase& c = GetParam();
    TempDir dir;
    e2e::write_file(dir / "A.ARC", c.archive);
    const e2e::Outcome listed = tallyset({"list", "--json", "A.ARC"}, dir.path());
    EXPECT_EQ(listed.out, c.json);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Tool, ListJson, ::testing::ValuesIn(json_cases()), test_support::CaseName());

}  // namespace
