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

#include "tests/support/byte_layout.h"

namespace test_support {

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
