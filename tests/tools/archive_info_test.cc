// `tallyset list` and `tallyset test` say an archive is sound only where
// the extractor would extract it as it stands: an entry whose name or
// stored path its safety rules refuse, and extended records it would never
// take, are damage, shown byte for byte as a user sees them.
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

// The listing's head and the line of one stored entry of 5 bytes ("alpha").
const std::string head = "name         method     packed   unpacked  date and time        crc\n";
std::string line_of(const std::string& shown_name) {
    std::string padded = shown_name;
    padded.resize(std::max<size_t>(12, padded.size()), ' ');
    const std::string crc = [] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", test_support::crc16_reference("alpha"));
        return std::string(hex);
    }();
    return padded + "      2          5          5  1994-06-15 13:45:30  " + crc + "\n";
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
    return {
        // list and test once said OK for each of these.
        {"NameLeadingOutOfTheTarget", archive_with("..\\EVIL.TXT"),
         head + line_of("..\\\\EVIL.TXT") + "1 entries\ndamage: entry ..\\\\EVIL.TXT: " + unsafe + "\n",
         "..\\\\EVIL.TXT: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"DeviceName", archive_with("CON.TXT"),
         head + line_of("CON.TXT") + "1 entries\ndamage: entry CON.TXT: " + unsafe + "\n",
         "CON.TXT: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"NameWithADrive", archive_with("C:AUTOEXEC"),
         head + line_of("C:AUTOEXEC") + "1 entries\ndamage: entry C:AUTOEXEC: " + unsafe + "\n",
         "C:AUTOEXEC: " + unsafe + "\n1 entries, 1 damaged\n"},
        {"StoredPathLeadingOut", archive_with("A.TXT", "..\\", true),
         head + line_of("A.TXT") + "1 entries\npath (entry 1): ..\\\\\n" +
             "damage: entry A.TXT: unsafe stored path ..\\\\; the extractor does not extract it with /P\n",
         "A.TXT: unsafe stored path ..\\\\; the extractor does not extract it with /P\n1 entries, 1 damaged\n"},
        {"StoredPathLongerThanItsBuffer", archive_with("A.TXT", std::string(80, 'P') + "\\", true),
         head + line_of("A.TXT") + "1 entries\npath (entry 1): " + std::string(80, 'P') + "\\\\\n" +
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
         head + line_of("A.TXT") + "1 entries\npath (entry 1): DOCS\\\\\n" +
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
         head + line_of("A.TXT") + "1 entries\n" +
             "damage: extended record at offset 36 belongs to entry 2, but the archive holds 1 entries\n",
         "A.TXT: OK\ndamage: extended record at offset 36 belongs to entry 2, but the archive holds 1 entries\n"
         "1 entries, 1 damaged\n"},
        // Safe names and paths stay sound.
        {"SoundWithAPath", archive_with("A.TXT", "DOCS\\", true),
         head + line_of("A.TXT") + "1 entries\npath (entry 1): DOCS\\\\\n", "A.TXT: OK\n1 entries, 0 damaged\n"},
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

}  // namespace
