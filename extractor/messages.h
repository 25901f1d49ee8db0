// What the self-extractor says and how it ends.
//
// Owns: the message texts, console output of texts and numbers (always byte
// by byte through DOS function 02h, so it follows redirection), the table
// that turns an error code into a message, the reports for failed opens and
// for lack of memory, the yes/no question, and exit_status with its rule:
// it is only ever raised.
//
// exit_status values:
//   0  nothing that counts failed (passed-over entries, unsupported methods,
//      opens refused with DOS codes 1 to 5)
//   1  an entry failed its CRC check or was refused as unsafe
//   2  a memory block was refused; nothing was extracted
//   7  an error was reported through the message table
//
// Relies on: platform::Services for console output and key input.
#pragma once

#include <stdint.h>

#include "platform/services.h"

namespace extractor {

// Texts used exactly as the kit's dialogue defines them.
inline constexpr char text_bad_header[] = "Warning!  Encountered bad archive header!";
inline constexpr char text_skipped[] = "Skipped ";
inline constexpr char text_bytes[] = " bytes.";
inline constexpr char text_expanding[] = "Expanding ";
inline constexpr char text_finished[] = "Finished. ";
inline constexpr char text_crc_mismatch[] = "CRC mismatch, file damaged.";
inline constexpr char text_compression_type[] = "compression type ";
inline constexpr char text_not_supported[] = " not supported.";
inline constexpr char text_exists[] = " exists.  Overwrite it?";
inline constexpr char text_continue[] = "Continue?";
inline constexpr char text_yes_no[] = " [Y/N]:";
inline constexpr char text_no_memory[] = "Insufficient Memory";
inline constexpr char text_could_not_open[] = "Could not open ";

// Our own reports for entries that are not extracted because their output
// would leave the target directory, name a device, be too long for its
// buffer, or replace the running program itself; each is followed by the
// name of the entry (as it would be joined) and CR LF.
inline constexpr char text_unsafe_name[] = "Unsafe name, not extracted: ";
inline constexpr char text_path_too_long[] = "Path too long, not extracted: ";
inline constexpr char text_is_itself[] = "Would overwrite itself, not extracted: ";
// A target directory word that does not fit its 80-byte buffer.
inline constexpr char text_target_too_long[] = "Target directory too long: ";

enum ExitStatus : uint8_t {
    status_ok = 0,
    status_damaged = 1,
    status_no_memory = 2,
    status_error = 7,
};

struct Report {
    platform::Services& services;
    uint8_t exit_status;
};

void write_char(platform::Services& services, uint8_t ch);
void write_text(platform::Services& services, const char* text);
void write_line(platform::Services& services, const char* text);
void write_crlf(platform::Services& services);
// A NUL-terminated text that lies in the input block (comment text).
void write_block_text(platform::Services& services, platform::input_ptr<const uint8_t> text);
// Bytes below 0x20 are shown as "?": used for names taken from an archive,
// whose line must stay one line whatever the archive holds.
void write_name(platform::Services& services, const char* text);

// Bytes before the NUL.
uint16_t length_of(const char* text);

// Decimal, no sign, no leading zeros; 0 prints as "0".
void print_decimal(platform::Services& services, uint32_t value);

// The message for an error code: matched by its low 8 bits.
const char* message_for(uint16_t code);

// exit_status <- max(exit_status, status).
void raise_status(Report& report, uint8_t status);

void report_dos_error(Report& report, uint16_t code);
void report_open_failure(Report& report, uint16_t code, const char* name);
void report_no_memory(Report& report);

// Prints " [Y/N]:", reads echoed keys until Y, y, N or n, prints CR LF;
// gives 1 for yes, 0 for no.
uint8_t ask_yes_no(platform::Services& services);

}  // namespace extractor
