// DOS names made for host names, and the dates a DOS date word can hold.
#include "packer/dos_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "tests/support/case_name.h"

namespace {

// Two table-driven suites check the DOS name and date helpers. In the first, a host name and a set
// of taken names go into `dos_short_name`, and the result is compared with a literal, passed back
// through `dos_file_name` and looked up in the taken set. In the second, calendar fields become a
// UTC time, `dos_stamp` turns it into two packed words or nothing, and both outcomes are checked.
// The date fixture sets the process time zone to UTC around each case.
struct ShortNameCase {
    const char* name;
    const char* host;
    std::set<std::string> taken;
    const char* expected;
};

void PrintTo(const ShortNameCase& c, std::ostream* os) { *os << c.name; }

class ShortNames : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortNames, UniqueEightThreeName) {
    const ShortNameCase& c = GetParam();
    const std::optional<std::string> got = packer::dos_short_name(c.host, c.taken);
    // Stops the case here, because the lines below dereference the optional.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
    // The made name must already be a valid DOS name in its final form, so converting it again
    // changes nothing.
    EXPECT_EQ(packer::dos_file_name(*got), *got);
    EXPECT_EQ(c.taken.count(*got), 0u);
}

// The last dot splits off the extension: `archive.tar.gz` becomes ARCHIVETAR and GZ, and the base
// is cut to ARCHIVET. A number takes its room from the base only when needed: LONGFILE loses two
// letters to `~1`, while AB keeps both. The two UTF-8 bytes of the accented letter give one
// underscore.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortNames,
    ::testing::Values(ShortNameCase{"valid_name_upper_cased", "readme.txt", {}, "README.TXT"},
                      ShortNameCase{"long_extension_cut", "data.json", {}, "DATA.JSO"},
                      ShortNameCase{"long_base_cut", "repetitive.log", {}, "REPETITI.LOG"},
                      ShortNameCase{"spaces_dropped", "Read Me.txt", {}, "README.TXT"},
                      ShortNameCase{"inner_dots_dropped", "archive.tar.gz", {}, "ARCHIVET.GZ"},
                      ShortNameCase{"leading_dot_is_no_extension", ".profile", {}, "PROFILE"},
                      ShortNameCase{"characters_dos_refuses", "a+b=c.txt", {}, "A_B_C.TXT"},
                      ShortNameCase{"host_character_one_underscore", "caf\xC3\xA9.txt", {}, "CAF_.TXT"},
                      ShortNameCase{"device_name_numbered", "con.txt", {}, "CON~1.TXT"},
                      ShortNameCase{"dots_only", "...", {}, "_"},
                      ShortNameCase{"taken_valid_name_numbered", "readme.txt", {"README.TXT"}, "README~1.TXT"},
                      ShortNameCase{"cut_name_taken", "longfilename.txt", {"LONGFILE.TXT"}, "LONGFI~1.TXT"},
                      ShortNameCase{"next_number_free", "longfilename.txt",
                                    {"LONGFILE.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT"}, "LONGFI~3.TXT"},
                      ShortNameCase{"short_base_keeps_it_whole", "ab", {"AB"}, "AB~1"}),
    test_support::CaseName());

TEST(ShortNames, TenNumbersCutTheBaseFurther) {
    std::set<std::string> taken = {"LONGFILE.TXT"};
    // With ~1 to ~9 gone the suffix grows to three characters, so only five letters of the base
    // still fit: LONGF~10.
    for (int n = 1; n <= 9; ++n) taken.insert("LONGFI~" + std::to_string(n) + ".TXT");
    EXPECT_EQ(packer::dos_short_name("longfilename.txt", taken), "LONGF~10.TXT");
}

struct StampCase {
    const char* name;
    int year, month, day, hour, minute, second;
    bool holds;
    // Read only when `holds` is true.
    uint16_t date, time;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class Stamps : public ::testing::TestWithParam<StampCase> {
protected:
    // The times are built as UTC, so the zone is fixed to make local time equal UTC on every
    // machine. `tzset` makes the C library take up the new value.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_P(Stamps, DateWordsOrNothing) {
    const StampCase& c = GetParam();
    struct tm t {};
    // `struct tm` counts years from 1900 and months from 0, so May 1994 is stored as 94 and 4.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    const std::optional<packer::DosStamp> s = packer::dos_stamp(::timegm(&t));
    ASSERT_EQ(s.has_value(), c.holds);
    if (!s) return;
    EXPECT_EQ(s->date, c.date);
    EXPECT_EQ(s->time, c.time);
}

// The date word is (year - 1980) << 9 | month << 5 | day, and the time word is hour << 11 | minute
// << 5 | second / 2. Second 31 is therefore stored as 15, which reads back as 30. Year 2107 gives
// 127, the most seven bits hold, so 2108 has no stamp.
INSTANTIATE_TEST_SUITE_P(
    Dates, Stamps,
    ::testing::Values(StampCase{"last_second_of_1979", 1979, 12, 31, 23, 59, 59, false, 0, 0},
                      StampCase{"first_second_of_1980", 1980, 1, 1, 0, 0, 0, true, (0 << 9) | (1 << 5) | 1, 0},
                      StampCase{"odd_seconds_rounded_down", 1994, 5, 23, 13, 45, 31, true,
                                (14 << 9) | (5 << 5) | 23, (13 << 11) | (45 << 5) | 15},
                      StampCase{"last_second_of_2107", 2107, 12, 31, 23, 59, 59, true,
                                (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
                      StampCase{"first_second_of_2108", 2108, 1, 1, 0, 0, 0, false, 0, 0}),
    test_support::CaseName());

}  // namespace
