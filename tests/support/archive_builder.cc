/*
 * Appends archive pieces to bytes_ unchecked, in the order the calls come, and returns *this from
 * each appending call so that they chain.
 */
#include "tests/support/archive_builder.h"

namespace test_support {

ArchiveBuilder& ArchiveBuilder::stored(std::string_view name, std::string_view data, uint16_t date,
                                       uint16_t time) {
    HeaderFields f = entry_fields(2, name, data);
    f.date = date;
    f.time = time;
    return entry(f, data);
}

ArchiveBuilder& ArchiveBuilder::entry(const HeaderFields& fields, std::string_view data) {
    bytes_ += entry_header(fields);
    bytes_ += data;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
}

// The explicit length 2 keeps the zero byte, at which a view made from the literal alone would
// stop.
ArchiveBuilder& ArchiveBuilder::end_marker() { return raw(std::string_view("\x1A\x00", 2)); }

ArchiveBuilder& ArchiveBuilder::record(uint8_t type, uint16_t entry, std::string_view data,
                                       std::optional<uint32_t> length) {
    // A given length changes just the header field and the data still goes in whole: record(1, 0,
    // "AB", 100) claims 100 bytes and holds 2.
    bytes_ += record_header(type, entry, length.value_or(static_cast<uint32_t>(data.size())));
    bytes_ += data;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::closing() { return raw(std::string_view("\xFE\x00", 2)); }

std::string program_filler(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>("MZ-PROGRAM-"[i % 11]);
    return out;
}

}  // namespace test_support
