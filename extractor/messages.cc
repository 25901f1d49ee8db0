/*
 * Turns texts, numbers and error codes into console output, one console_out call per byte, and
 * records failures in the caller's Report. The error reports choose a line, print it through the
 * writers here and, except for a refused open, set exit_status. Nothing is held back in a buffer
 * here, so output follows call order.
 */
#include "extractor/messages.h"

#include "platform/control_bytes.h"

namespace extractor {
namespace {

// The message table: entries of an 8-bit code and a text; the last entry's
// code 0 stands for every other code.
struct MessageEntry {
    uint8_t code;
    const char* text;
};

// The code 0 entry must stay last: it is what stops the search in message_for, and an entry behind
// it would never be reached.
constexpr MessageEntry message_table[] = {
    {platform::dos_invalid_drive, "Invalid drive"},
    {100, "Disk read error"},
    {platform::dos_short_write, "Disk full or write error"},
    {0, "Disk Error"},
};

constexpr uint8_t max_decimal_digits = 10;  // 4,294,967,295

}  // namespace

uint16_t length_of(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    return n;
}

void write_char(platform::Services& services, uint8_t ch) { services.console_out(ch); }

void write_text(platform::Services& services, const char* text) {
    for (; *text; ++text) services.console_out(static_cast<uint8_t>(*text));
}

void write_block_text(platform::Services& services, platform::input_ptr<const uint8_t> text) {
    for (uint16_t i = 0; text[i]; ++i) services.console_out(text[i]);
}

void write_crlf(platform::Services& services) {
    services.console_out(platform::carriage_return);
    services.console_out(platform::line_feed);
}

void write_line(platform::Services& services, const char* text) {
    write_text(services, text);
    write_crlf(services);
}

void write_name(platform::Services& services, const char* text) {
    for (; *text; ++text) {
        uint8_t c = static_cast<uint8_t>(*text);
        // c is unsigned, so bytes from 0x80 up pass unchanged instead of comparing as negative.
        services.console_out(c < 0x20 ? '?' : c);
    }
}

void print_decimal(platform::Services& services, uint32_t value) {
    char digits[max_decimal_digits];
    uint8_t n = 0;
    do {
        // Digits come out lowest first, so 305 is stored as 5, 0, 3 and printed from the back. The
        // test at the loop's end lets 0 still give one digit.
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) services.console_out(static_cast<uint8_t>(digits[--n]));
}

const char* message_for(uint16_t code) {
    // Code 356 (0x164) becomes 100 and gives "Disk read error".
    const uint8_t low = static_cast<uint8_t>(code);
    const MessageEntry* e = message_table;
    while (e->code != low && e->code != 0) ++e;
    return e->text;
}

void raise_status(Report& report, uint8_t status) {
    if (report.exit_status < status) report.exit_status = status;
}

void report_dos_error(Report& report, uint16_t code) {
    // A plain assignment still never lowers the status, as 7 is the highest ExitStatus value.
    report.exit_status = status_error;
    write_line(report.services, message_for(code));
}

void report_open_failure(Report& report, uint16_t code, const char* name) {
    // Codes in this range name the file and leave exit_status alone; others go through the message
    // table and set it to 7.
    if (code >= platform::dos_invalid_function && code <= platform::dos_access_denied) {
        write_text(report.services, text_could_not_open);
        write_name(report.services, name);
        write_crlf(report.services);
        return;
    }
    report_dos_error(report, code);
}

void report_no_memory(Report& report) {
    write_line(report.services, text_no_memory);
    // An earlier status of 7 survives this.
    raise_status(report, status_no_memory);
}

uint8_t ask_yes_no(platform::Services& services) {
    write_text(services, text_yes_no);
    uint8_t answer;
    for (;;) {
        const uint8_t key = services.console_in_echo();
        if (key == 'Y' || key == 'y') {
            answer = 1;
            break;
        }
        if (key == 'N' || key == 'n') {
            answer = 0;
            break;
        }
    }
    write_crlf(services);
    return answer;
}

}  // namespace extractor
