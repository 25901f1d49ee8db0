// Reading the settings block, splitting the record, text_to_number and the
// zero defaults.
#include "installer/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/settings_block.h"
#include "tests/installer/installer_testing.h"
#include "tests/support/case_name.h"

namespace {

using installer::Settings;
using installer_testing::block_with_slot;
using installer_testing::record_of;
using installer_testing::shipped_fields;
using installer_testing::str;
using installer_testing::text;

// Turns the fields into strings in record order, so that a whole record can be compared at once
// and a failure prints all of its fields.
std::vector<std::string> fields_of(const Settings& s) {
    std::vector<std::string> out;
    for (const installer::Text& f : s.fields) out.push_back(str(f));
    return out;
}

// The Settings object is handed over without being filled here, so the fields that a short or
// broken record does not reach must come out empty through read_settings.
std::vector<std::string> read(const std::vector<uint8_t>& block) {
    Settings s;
    installer::read_settings(block.data(), static_cast<uint16_t>(block.size()), s);
    return fields_of(s);
}

TEST(SettingsBlock, ShippedBlockHasTheExactLayout) {
    std::string expected = "\x01\x01 \"Patch";
    expected += "Location\"";
    // The zero byte is added as a counted string because a literal would end at it. Each item is a
    // two-byte tag, a space, a quoted value and a zero.
    expected += std::string(1, '\0') + "\x02\x01 \"";
    std::string record = record_of(shipped_fields());
    ASSERT_EQ(record.size(), 84u);
    // The slot is 130 bytes: 84 of record, 35 spaces and 11 digits. Setup writes at least 120
    // bytes, so the last ten digits are what remains behind a short record.
    expected += record + std::string(35, ' ') + "01234567890";
    // The tag FF FF stands where the next item would begin and ends the block.
    expected += "\"" + std::string(1, '\0') + "\xFF\xFF";
    std::string block(reinterpret_cast<const char*>(installer::settings_block.bytes),
                      installer::settings_block_size);
    EXPECT_EQ(block, expected);
}

TEST(SettingsBlock, ShippedBlockYieldsTheShippedValues) {
    std::vector<uint8_t> block(installer::settings_block.bytes,
                               installer::settings_block.bytes + installer::settings_block_size);
    EXPECT_EQ(read(block), shipped_fields());
}

TEST(SettingsBlock, LeftoversBehindTheTenthSeparatorAreIgnored) {
    // The tenth separator ends the last field. EXTRA and MORE lie behind it, and the separator
    // between them must not start an eleventh field.
    std::string slot = record_of({"M", "2", "", "", "", "", "", "", "", "D:\\X"}) + "EXTRA\xB3MORE";
    EXPECT_EQ(read(block_with_slot(slot)),
              (std::vector<std::string>{"M", "2", "", "", "", "", "", "", "", "D:\\X"}));
}

TEST(SettingsBlock, QuoteInTheSlotCutsTheRecord) {
    // The quote ends the record item's value inside field 3: fields 3 to 10
    // are never ended by a separator, so they stay empty.
    std::string slot = record_of({" msg", "3"}) + "ab\"c\xB3" + "Y\xB3";
    EXPECT_EQ(read(block_with_slot(slot)),
              (std::vector<std::string>{" msg", "3", "", "", "", "", "", "", "", ""}));
}

TEST(SettingsBlock, FieldHoldingTheSeparatorShiftsTheRest) {
    std::vector<std::string> f = shipped_fields();
    // The separator cannot be escaped. SCR and IX become two fields, the later ones move up by
    // one, and the original tenth field drops out because ten are already filled.
    f[4] = "SCR\xB3IX";
    EXPECT_EQ(read(block_with_slot(record_of(f))),
              (std::vector<std::string>{f[0], "1", "", "Y", "SCR", "IX", "400000", "", "0", "15"}));
}

TEST(SettingsBlock, FewerThanTenSeparatorsLeaveTheRestEmpty) {
    // The word tail has no separator behind it, so it does not count as the third field.
    EXPECT_EQ(read(block_with_slot(record_of({"only", "2"}) + "tail")),
              (std::vector<std::string>{"only", "2", "", "", "", "", "", "", "", ""}));
}

TEST(SettingsBlock, EndTagInPlaceOfTheRecordItemGivesEmptyFields) {
    std::vector<uint8_t> block = block_with_slot(record_of(shipped_fields()));
    // The first item takes 19 bytes: tag, space, quote, 13 letters, quote and zero. Bytes 19 and
    // 20 are thus the tag of the record item, and overwriting them ends the block before it.
    block[19] = 0xFF;
    block[20] = 0xFF;
    EXPECT_EQ(read(block), std::vector<std::string>(10, ""));
}

TEST(SettingsBlock, UnquotedValueRunsToCommaWithTrailingSpacesDropped) {
    std::vector<uint8_t> block = {0x01, 0x00, ' ', 'a', 'b', ' ', ' ', ',', 'x', 0x00,
                                  0x02, 0x00, ' ', 'c', 'd', ' ', 0x00, 0xFF, 0xFF};
    // The position is kept by the caller, and read_item moves it past the item it has read. The
    // second call therefore starts at the next tag, even though the first value stopped earlier,
    // at the comma.
    uint16_t pos = 0;
    installer::Text v;
    ASSERT_TRUE(installer::read_item(block.data(), static_cast<uint16_t>(block.size()), pos, v));
    EXPECT_EQ(str(v), "ab");
    ASSERT_TRUE(installer::read_item(block.data(), static_cast<uint16_t>(block.size()), pos, v));
    EXPECT_EQ(str(v), "cd");
    EXPECT_FALSE(installer::read_item(block.data(), static_cast<uint16_t>(block.size()), pos, v));
}

TEST(SettingsBlock, ItemWithoutEndStaysInsideTheBlock) {
    std::vector<uint8_t> block = {0x01, 0x00, ' ', '"', 'a', 'b', 'c'};
    uint16_t pos = 0;
    installer::Text v;
    ASSERT_TRUE(installer::read_item(block.data(), static_cast<uint16_t>(block.size()), pos, v));
    EXPECT_EQ(str(v), "abc");
    // The value has neither a closing quote nor a zero, so it ends with the block. The position
    // stops exactly at the size, and the next call reports no item and does not read beyond it.
    EXPECT_EQ(pos, block.size());
    EXPECT_FALSE(installer::read_item(block.data(), static_cast<uint16_t>(block.size()), pos, v));
}

struct NumberCase {
    const char* name;
    std::string in;
    int32_t out;
};

class TextToNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(TextToNumber, Reads) { EXPECT_EQ(installer::text_to_number(text(GetParam().in)), GetParam().out); }

// Spaces are skipped even between digits, while another character ends the number. The value wraps
// at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 is 2^31 and gives the smallest
// negative number.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToNumber,
    testing::Values(NumberCase{"plain", "400000", 400000}, NumberCase{"space_between", "1 5", 15},
                    NumberCase{"letter", "Y", 0}, NumberCase{"empty", "", 0},
                    NumberCase{"all_spaces", "   ", 0}, NumberCase{"negative", "-3", -3},
                    NumberCase{"stops_at_letter", "12a34", 12},
                    NumberCase{"leading_spaces", "  42", 42}, NumberCase{"plus_gives_zero", "+5", 0},
                    NumberCase{"minus_after_digits_ends", "5-3", 5},
                    NumberCase{"space_after_minus", "- 7", -7}, NumberCase{"lone_minus", "-", 0},
                    NumberCase{"wraps_32_bits", "4294967297", 1},
                    NumberCase{"largest", "2147483647", 2147483647},
                    NumberCase{"wraps_negative", "2147483648", INT32_MIN},
                    NumberCase{"trailing_spaces", "15  ", 15}),
    test_support::CaseName());

struct WorkingCase {
    const char* name;
    std::string disks, background, highlight, space;
    int16_t want_disks;
    uint8_t want_background, want_highlight;
    int32_t want_space;
};

class WorkingValues : public testing::TestWithParam<WorkingCase> {};

TEST_P(WorkingValues, DerivesWithZeroDefaults) {
    const WorkingCase& c = GetParam();
    // Four fields of the shipped record are replaced, and the result goes through a whole block.
    // The derived values are thus tested from stored text onward, including the split into fields.
    std::vector<std::string> f = shipped_fields();
    f[installer::disk_count] = c.disks;
    f[installer::background_attribute] = c.background;
    f[installer::highlight_attribute] = c.highlight;
    f[installer::space_needed] = c.space;
    Settings s;
    std::vector<uint8_t> block = block_with_slot(record_of(f));
    installer::read_settings(block.data(), static_cast<uint16_t>(block.size()), s);
    installer::WorkingValues w = installer::working_values(s);
    EXPECT_EQ(w.disks, c.want_disks);
    EXPECT_EQ(w.background, c.want_background);
    EXPECT_EQ(w.highlight, c.want_highlight);
    EXPECT_EQ(w.bytes_needed, c.want_space);
}

// A value whose low 16 bits are 0 takes its default: 1 disk, attribute 7. So 65536 becomes 7, but
// 256 is not 0 in 16 bits, keeps its value and loses it in the cut to 8 bits, giving 0. A negative
// disk count is not 0 and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingValues,
    testing::Values(WorkingCase{"shipped", "1", "0", "15", "400000", 1, 7, 15, 400000},
                    WorkingCase{"empty_everything", "", "", "", "", 1, 7, 7, 0},
                    WorkingCase{"blue", "0", "23", "x", "12", 1, 23, 7, 12},
                    // The zero test looks at the low 16 bits, the attribute at the low 8.
                    WorkingCase{"highlight_256", "3", "7", "256", "0", 3, 7, 0, 0},
                    WorkingCase{"highlight_65536", "3", "7", "65536", "0", 3, 7, 7, 0},
                    WorkingCase{"negative_disks", "-2", "7", "7", "-1", -2, 7, 7, -1},
                    WorkingCase{"disks_low_16_bits", "65537", "7", "7", "0", 1, 7, 7, 0}),
    test_support::CaseName());

// The comparison takes exactly one character and does not fold case. Setup stores a typed y as Y,
// so its answers still pass this test.
TEST(Settings, YesIsOnlyTheCapitalLetter) {
    EXPECT_TRUE(installer::is_yes(text("Y")));
    EXPECT_FALSE(installer::is_yes(text("y")));
    EXPECT_FALSE(installer::is_yes(text("YES")));
    EXPECT_FALSE(installer::is_yes(text("")));
    EXPECT_FALSE(installer::is_yes(text(" Y")));
}

}  // namespace
