/*
 * Builds header and record bytes from little-endian fields, with le16 under the wider helpers and
 * crc16_reference supplying the checksum for entry_fields.
 */
#include "tests/support/byte_layout.h"

namespace test_support {

std::string le16(uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(uint32_t value) {
    return le16(static_cast<uint16_t>(value)) + le16(static_cast<uint16_t>(value >> 16));
}

uint16_t le16_at(std::string_view bytes, size_t at) {
    // Without the uint8_t casts a byte such as FF would sign-extend where char is signed and set
    // the high bits. The offset at + 1 must lie inside the view.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t le32_at(std::string_view bytes, size_t at) {
    return le16_at(bytes, at) | static_cast<uint32_t>(le16_at(bytes, at + 2)) << 16;
}

uint16_t crc16_reference(std::string_view data, uint16_t crc) {
    for (char ch : data) {
        crc ^= static_cast<uint8_t>(ch);
        // The low bit leaves first: a crc of 0001 becomes A001 in one step, 0002 becomes 0001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::string entry_header(const HeaderFields& f) {
    std::string out;
    out.push_back(static_cast<char>(f.marker));
    out.push_back(static_cast<char>(f.method));
    std::string name = f.name.substr(0, 13);
    // A name of 13 bytes or more fills the field with no NUL and no room for name_tail. FILE.TXT
    // takes 8 bytes and a NUL, so 4 tail bytes fit; the resize cuts a longer tail or pads with
    // zeros.
    if (name.size() < 13) {
        name.push_back('\0');
        name += f.name_tail;
    }
    name.resize(13, '\0');
    out += name;
    out += le32(f.packed_size);
    out += le16(f.date);
    out += le16(f.time);
    out += le16(f.crc);
    out += le32(f.unpacked_size);
    return out;
}

HeaderFields entry_fields(uint8_t method, std::string_view name, std::string_view data) {
    HeaderFields f;
    f.method = method;
    f.name = std::string(name);
    f.packed_size = static_cast<uint32_t>(data.size());
    f.unpacked_size = static_cast<uint32_t>(data.size());
    f.crc = crc16_reference(data);
    return f;
}

std::string record_header(uint8_t type, uint16_t entry, uint32_t length, uint8_t marker) {
    return std::string{static_cast<char>(marker), static_cast<char>(type)} + le16(entry) + le32(length);
}

std::string record(uint8_t type, uint16_t entry, std::string_view data) {
    return record_header(type, entry, static_cast<uint32_t>(data.size())) + std::string(data);
}

}  // namespace test_support
