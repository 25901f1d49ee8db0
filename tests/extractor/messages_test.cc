// Console output, the message table and the exit status rule.
#include "extractor/messages.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"

namespace {

using extractor::Report;
using test_support::FakeServices;

// The samples sit at the edges of the conversion: 0 must still give one digit, 10 and 40 must keep
// their trailing zero, 65536 is the first value that needs more than 16 bits, and 4294967295 is
// the largest uint32_t.
TEST(PrintDecimal, PrintsEveryThirtyTwoBitValueWithoutFill) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {40, "40"}, {65536, "65536"}, {4294967295u, "4294967295"}};
    for (const auto& [value, text] : cases) {
        // A new FakeServices for each value, because the transcript accumulates and is compared
        // whole.
        FakeServices dos;
        extractor::print_decimal(dos, value);
        EXPECT_EQ(dos.transcript, text) << value;
    }
}

struct DosErrorCase {
    const char* name;
    uint16_t code;
    // Without the line end, which the test adds to the expected transcript.
    const char* text;
};

class DosError : public ::testing::TestWithParam<DosErrorCase> {};

TEST_P(DosError, PrintsItsTextAndSetsSeven) {
    FakeServices dos;
    // Starting at 1 rather than 0 shows that 7 replaces a lower status that was already set.
    Report report{dos, 1};
    extractor::report_dos_error(report, GetParam().code);
    EXPECT_EQ(dos.transcript, std::string(GetParam().text) + "\r\n");
    EXPECT_EQ(report.exit_status, 7);
}

// Codes without a text of their own fall back to "Disk Error". The last three show that the high
// byte is ignored: 0x10F is 271 but counts as 15, 0x165 as 101, and 0x100 as 0.
INSTANTIATE_TEST_SUITE_P(Messages, DosError,
                         ::testing::Values(DosErrorCase{"invalid_drive_15", 15, "Invalid drive"},
                                           DosErrorCase{"read_error_100", 100, "Disk read error"},
                                           DosErrorCase{"disk_full_101", 101, "Disk full or write error"},
                                           DosErrorCase{"other_5", 5, "Disk Error"},
                                           DosErrorCase{"other_30", 30, "Disk Error"},
                                           // low 8 bits
                                           DosErrorCase{"invalid_drive_in_low_byte", 0x10F, "Invalid drive"},
                                           DosErrorCase{"disk_full_in_low_byte", 0x165, "Disk full or write error"},
                                           DosErrorCase{"zero_in_low_byte", 0x100, "Disk Error"}),
                         test_support::CaseName());

TEST(ReportOpenFailure, CodesOneToFiveNameTheFileAndLeaveTheStatus) {
    for (uint16_t code : {1, 2, 3, 4, 5}) {
        FakeServices dos;
        Report report{dos, 0};
        extractor::report_open_failure(report, code, "D:\\OUT\\A.TXT");
        EXPECT_EQ(dos.transcript, "Could not open D:\\OUT\\A.TXT\r\n") << code;
        EXPECT_EQ(report.exit_status, 0) << code;
    }
    // 0x105 has 5 in its low byte and still takes this branch, so the range 1 to 5 is tested on
    // the whole 16-bit code. The expected text comes from message_for, so this loop checks which
    // path is taken, not the wording.
    for (uint16_t code : {6, 15, 19, 0x105}) {
        FakeServices dos;
        Report report{dos, 0};
        extractor::report_open_failure(report, code, "A.TXT");
        EXPECT_EQ(dos.transcript, std::string(extractor::message_for(code)) + "\r\n") << code;
        EXPECT_EQ(report.exit_status, 7) << code;
    }
}

TEST(ExitStatus, IsOnlyEverRaised) {
    FakeServices dos;
    Report report{dos, 0};
    extractor::raise_status(report, extractor::status_damaged);
    extractor::raise_status(report, extractor::status_damaged);  // a second CRC mismatch
    EXPECT_EQ(report.exit_status, 1);
    extractor::report_no_memory(report);
    EXPECT_EQ(report.exit_status, 2);
    extractor::report_dos_error(report, 5);
    EXPECT_EQ(report.exit_status, 7);
    // Neither 1 nor 2 may lower the 7, yet the memory message is still printed: the transcript
    // below holds it twice.
    extractor::raise_status(report, extractor::status_damaged);
    extractor::report_no_memory(report);
    EXPECT_EQ(report.exit_status, 7);
    EXPECT_EQ(dos.transcript, "Insufficient Memory\r\nDisk Error\r\nInsufficient Memory\r\n");
}

TEST(AskYesNo, EchoesEveryKeyUntilAnAnswer) {
    // Each case holds the keys typed, the value returned and the transcript. In "x7n" the x and
    // the 7 are echoed and passed over, then n ends the loop with 0. The line end follows only the
    // accepted key, so a typed \r is echoed bare.
    const std::tuple<const char*, uint8_t, const char*> cases[] = {
        {"x7n", 0, " [Y/N]:x7n\r\n"},
        {"Y", 1, " [Y/N]:Y\r\n"},
        {"y", 1, " [Y/N]:y\r\n"},
        {"\rN", 0, " [Y/N]:\rN\r\n"},
    };
    for (const auto& [keys, answer, transcript] : cases) {
        FakeServices dos;
        dos.type_keys(keys);
        EXPECT_EQ(extractor::ask_yes_no(dos), answer) << keys;
        EXPECT_EQ(dos.transcript, transcript) << keys;
    }
}

TEST(WriteName, ControlBytesCannotBreakTheLine) {
    FakeServices dos;
    // CR, LF and ESC each become one question mark, which leaves "[2J" as plain text, while the
    // high byte 0xB0 passes unchanged.
    extractor::write_name(dos, "A\r\nB\x1B[2J\xB0");
    EXPECT_EQ(dos.transcript, "A??B?[2J\xB0");
}

}  // namespace
