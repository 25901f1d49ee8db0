#include "extractor/own_fields.h"

namespace extractor {
namespace {

// The 17 bytes the maker overwrites: offset little-endian, then "SCRIBX.EXE"
// padded with NULs. Kept in a section of its own so the maker can find it,
// marked used so no linker drops it, and read through a volatile lvalue
// below so the compiler cannot fold the initial value into the code.
__attribute__((section(SCRIBX_OWN_FIELDS_SECTION), used))
volatile uint8_t own_fields_image[own_fields_size] = {
    static_cast<uint8_t>(unset_archive_offset),
    static_cast<uint8_t>(unset_archive_offset >> 8),
    static_cast<uint8_t>(unset_archive_offset >> 16),
    static_cast<uint8_t>(unset_archive_offset >> 24),
    'S', 'C', 'R', 'I', 'B', 'X', '.', 'E', 'X', 'E', 0, 0, 0,
};

}  // namespace

OwnFields parse_own_fields(const uint8_t* bytes) {
    OwnFields f{};
    f.archive_offset = static_cast<uint32_t>(bytes[archive_offset_at]) |
                       (static_cast<uint32_t>(bytes[archive_offset_at + 1]) << 8) |
                       (static_cast<uint32_t>(bytes[archive_offset_at + 2]) << 16) |
                       (static_cast<uint32_t>(bytes[archive_offset_at + 3]) << 24);
    uint16_t i = 0;
    for (; i < own_name_size && bytes[own_name_at + i] != 0; ++i)
        f.own_name[i] = static_cast<char>(bytes[own_name_at + i]);
    f.own_name[i] = 0;
    return f;
}

OwnFields embedded_own_fields() {
    uint8_t copy[own_fields_size];
    for (uint16_t i = 0; i < own_fields_size; ++i) copy[i] = own_fields_image[i];
    return parse_own_fields(copy);
}

}  // namespace extractor
