// The archive's two record types, parsed from their stored bytes.
//
// Owns: the layout of an EntryHeader (29 bytes) and an ExtendedRecord
// (8 bytes), the marker bytes, the method numbers and the limits a header
// must keep. Records are always read from a byte buffer field by field
// (little-endian, no gaps), never by laying a struct over the bytes, so the
// same code holds for any compiler's padding and byte order.
//
// Relies on: nothing.
#pragma once

#include <stdint.h>

namespace extractor {

// ---- EntryHeader: 29 bytes in front of every entry's data -----------------
constexpr uint16_t entry_header_size = 29;
constexpr uint16_t name_field_size = 13;  // 8.3 name and its NUL

constexpr uint16_t header_marker_at = 0;
constexpr uint16_t header_method_at = 1;
constexpr uint16_t header_name_at = 2;
constexpr uint16_t header_packed_size_at = 15;
constexpr uint16_t header_date_at = 19;
constexpr uint16_t header_time_at = 21;
constexpr uint16_t header_crc_at = 23;
constexpr uint16_t header_unpacked_size_at = 25;
static_assert(header_unpacked_size_at + 4 == entry_header_size, "header fields fill 29 bytes");

constexpr uint8_t entry_marker = 0x1A;
// The end marker is a header of which only marker and method (0) are stored.
constexpr uint16_t end_marker_size = 2;

// The compressed methods are those the decoders know (decoders/decoder.h).
enum Method : uint8_t {
    method_end = 0,      // the end marker
    method_stored = 2,   // the data is the file's bytes
    method_highest = 11, // anything above makes the header invalid
};

// High 16 bits of unpacked_size in a valid header: at most 30,081,023 bytes.
constexpr uint16_t unpacked_size_high_limit = 458;

struct EntryHeader {
    uint8_t marker;
    uint8_t method;
    char name[name_field_size + 1];  // up to the stored NUL; always NUL-terminated here
    uint32_t packed_size;
    uint16_t date;  // DOS date: year-1980 <<9 | month <<5 | day
    uint16_t time;  // DOS time: hours <<11 | minutes <<5 | seconds/2
    uint16_t crc;
    uint32_t unpacked_size;
};

// ---- ExtendedRecord: 8 bytes in front of each record behind the end marker --
constexpr uint16_t extended_record_size = 8;

constexpr uint16_t record_marker_at = 0;
constexpr uint16_t record_type_at = 1;
constexpr uint16_t record_entry_at = 2;
constexpr uint16_t record_length_at = 4;
static_assert(record_length_at + 4 == extended_record_size, "record fields fill 8 bytes");

constexpr uint8_t record_marker = 0xFE;

enum RecordType : uint8_t {
    record_end = 0,      // closes the extended area (stored as FE 00 at the end)
    record_comment = 1,  // text shown unchanged
    record_path = 2,     // stored directory path of an entry
};

// Entry number that no entry reaches: the record buffer's entry after the end.
constexpr uint16_t no_more_records = 0xFFFF;

struct ExtendedRecord {
    uint8_t marker;
    uint8_t type;
    uint16_t entry;  // 0 = the archive, n = the n-th entry
    uint32_t length;
};

constexpr uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
constexpr uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(get16(p)) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
constexpr void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

EntryHeader parse_entry_header(const uint8_t* bytes);
ExtendedRecord parse_extended_record(const uint8_t* bytes);

}  // namespace extractor
