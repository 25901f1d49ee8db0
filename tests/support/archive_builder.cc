#include "tests/support/archive_builder.h"

namespace test_support {
namespace {

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

uint16_t crc16_reference(std::string_view data, uint16_t crc) {
    for (char ch : data) {
        crc ^= static_cast<uint8_t>(ch);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::string entry_header(const HeaderFields& f) {
    std::string out;
    out.push_back(static_cast<char>(f.marker));
    out.push_back(static_cast<char>(f.method));
    std::string name = f.name.substr(0, 13);
    if (name.size() < 13) {
        name.push_back('\0');
        name += f.name_tail;
    }
    name.resize(13, '\0');
    out += name;
    put32(out, f.packed_size);
    put16(out, f.date);
    put16(out, f.time);
    put16(out, f.crc);
    put32(out, f.unpacked_size);
    return out;
}

std::string record_header(uint8_t type, uint16_t entry, uint32_t length, uint8_t marker) {
    std::string out;
    out.push_back(static_cast<char>(marker));
    out.push_back(static_cast<char>(type));
    put16(out, entry);
    put32(out, length);
    return out;
}

ArchiveBuilder& ArchiveBuilder::stored(std::string_view name, std::string_view data, uint16_t date,
                                       uint16_t time) {
    HeaderFields f;
    f.method = 2;
    f.name = std::string(name);
    f.packed_size = static_cast<uint32_t>(data.size());
    f.unpacked_size = static_cast<uint32_t>(data.size());
    f.crc = crc16_reference(data);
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

ArchiveBuilder& ArchiveBuilder::end_marker() { return raw(std::string_view("\x1A\x00", 2)); }

ArchiveBuilder& ArchiveBuilder::record(uint8_t type, uint16_t entry, std::string_view data,
                                       std::optional<uint32_t> length) {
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
