// The two fields inside the extractor program that tie it to the archive
// appended behind it: archive_offset (32 bits) directly followed by own_name
// (13 bytes, NUL-terminated 8.3 name), 17 bytes in all.
//
// Owns: the program's copy of the pair and its layout. The maker of a
// self-extracting file finds the pair in the program file (on the host, as
// the ELF section named by own_fields_section) and overwrites it; the
// program never works out the offset from its own size.
//
// Guarantees: embedded_own_fields() reads the bytes as they are in the
// loaded program, not as the compiler saw their initial value.
#pragma once

#include <stdint.h>

namespace extractor {

constexpr uint16_t own_fields_size = 17;
constexpr uint16_t own_name_size = 13;
constexpr uint16_t archive_offset_at = 0;
constexpr uint16_t own_name_at = 4;
static_assert(own_name_at + own_name_size == own_fields_size, "offset and name fill 17 bytes");

// Name of the host program's section that holds exactly the 17 bytes.
#define SCRIBX_OWN_FIELDS_SECTION ".scribx_own"

// Values in a program that no maker has touched: an offset far behind any
// real program, so a bare extractor finds no archive instead of reading its
// own code as one.
constexpr uint32_t unset_archive_offset = 0x7FFFFFF0;

struct OwnFields {
    uint32_t archive_offset;
    char own_name[own_name_size + 1];  // always NUL-terminated here
};

OwnFields parse_own_fields(const uint8_t* bytes);

// The pair as it stands in the running program.
OwnFields embedded_own_fields();

}  // namespace extractor
