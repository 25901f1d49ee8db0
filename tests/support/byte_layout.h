// The archive's byte layouts for tests, written from the record layouts
// alone: little-endian fields, CRC-16 by its bit-by-bit definition, the
// entry header and the extended record. Nothing here comes from the packer
// or the extractor, so the archives that tests and fuzz targets lay out with
// it check the kit's own writer and reader from the outside.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace test_support {

// Little-endian fields: their bytes, and their value at offset `at`.
std::string le16(uint16_t value);
std::string le32(uint32_t value);
uint16_t le16_at(std::string_view bytes, size_t at);
uint32_t le32_at(std::string_view bytes, size_t at);

// CRC-16 by its bit-by-bit definition (reflected 0xA001, initial 0): the
// reference the table forms are checked against. `crc` carries a CRC over
// earlier bytes on.
uint16_t crc16_reference(std::string_view data, uint16_t crc = 0);

// DOS date and time words.
constexpr uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dos_time(int hours, int minutes, int seconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The 29 header bytes with the given field values. name is stored in the
// 13-byte field up to 13 bytes; name_tail fills the bytes behind its NUL.
struct HeaderFields {
    uint8_t marker = 0x1A;
    uint8_t method = 2;
    std::string name = "FILE.TXT";
    std::string name_tail = "";  // bytes after the NUL (undefined in the format)
    uint32_t packed_size = 0;
    uint16_t date = dos_date(1994, 6, 15);
    uint16_t time = dos_time(13, 45, 30);
    uint16_t crc = 0;
    uint32_t unpacked_size = 0;
};
std::string entry_header(const HeaderFields& fields);
// The fields of a sound entry whose data is stored as it stands: both sizes
// and the CRC from the data. For packed data, packed_size is then the
// packed bytes' count.
HeaderFields entry_fields(uint8_t method, std::string_view name, std::string_view data);

// The 8 bytes of an extended record: marker, type, entry, length.
std::string record_header(uint8_t type, uint16_t entry, uint32_t length, uint8_t marker = 0xFE);
// An extended record whose length is its data's.
std::string record(uint8_t type, uint16_t entry, std::string_view data);

}  // namespace test_support
