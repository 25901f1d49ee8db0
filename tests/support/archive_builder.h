// Archives built from bytes for tests: entry headers with any field values,
// stored data, the end marker, extended records and garbage, in any order.
//
// Every piece is appended as the bytes it stands for, so a test can write a
// sound archive in one line per entry and a damaged one by leaving pieces
// out, faking sizes or putting garbage between them.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// CRC-16 by its bit-by-bit definition (reflected 0xA001, initial 0): the
// reference the table forms are checked against.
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
    std::string name_tail;  // bytes after the NUL (undefined in the format)
    uint32_t packed_size = 0;
    uint16_t date = dos_date(1994, 6, 15);
    uint16_t time = dos_time(13, 45, 30);
    uint16_t crc = 0;
    uint32_t unpacked_size = 0;
};
std::string entry_header(const HeaderFields& fields);

// The 8 bytes of an extended record.
std::string record_header(uint8_t type, uint16_t entry, uint32_t length, uint8_t marker = 0xFE);

class ArchiveBuilder {
public:
    // A sound stored entry: sizes and CRC from the data.
    ArchiveBuilder& stored(std::string_view name, std::string_view data,
                           uint16_t date = dos_date(1994, 6, 15),
                           uint16_t time = dos_time(13, 45, 30));
    // A header as given, followed by data.
    ArchiveBuilder& entry(const HeaderFields& fields, std::string_view data);
    ArchiveBuilder& raw(std::string_view bytes);
    ArchiveBuilder& end_marker();  // 1A 00
    // An extended record with its data; length defaults to the data's size.
    ArchiveBuilder& record(uint8_t type, uint16_t entry, std::string_view data,
                           std::optional<uint32_t> length = std::nullopt);
    ArchiveBuilder& comment(uint16_t entry, std::string_view text) { return record(1, entry, text); }
    ArchiveBuilder& path(uint16_t entry, std::string_view text) { return record(2, entry, text); }
    ArchiveBuilder& closing();  // FE 00

    const std::string& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// A stand-in for the extractor program in front of an archive, for the
// self-extracting files of unit tests (the core never looks at it).
std::string program_filler(size_t size);

}  // namespace test_support
