#include "tools/tallyset/zip_writer.h"

#include <array>

namespace tallyset {
namespace {

// The zip records this writer uses (local header, central directory entry,
// end of central directory), with version 1.0 needs: stored entries only.
constexpr uint32_t local_signature = 0x04034B50;
constexpr uint32_t central_signature = 0x02014B50;
constexpr uint32_t end_signature = 0x06054B50;
constexpr uint16_t version_needed = 10;
constexpr uint16_t method_stored = 0;
// 1980-01-01 00:00, the first date DOS can hold.
constexpr uint16_t fixed_time = 0;
constexpr uint16_t fixed_date = (1 << 5) | 1;
constexpr uint32_t folder_attribute = 0x10;  // MS-DOS directory bit, in the external attributes

constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The fields that the local header and the central entry share, from the
// version needed to the name length.
void put_common(std::vector<uint8_t>& out, const ZipEntry& e, uint32_t crc) {
    put16(out, version_needed);
    put16(out, 0);  // flags
    put16(out, method_stored);
    put16(out, fixed_time);
    put16(out, fixed_date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(e.data.size()));  // compressed size
    put32(out, static_cast<uint32_t>(e.data.size()));  // uncompressed size
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);  // extra field length
}

}  // namespace

uint32_t crc32(const uint8_t* bytes, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = crc_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool make_zip(const std::vector<ZipEntry>& entries, std::vector<uint8_t>& out, std::string* error) {
    constexpr uint64_t limit = 0xFFFFFFFFu;
    if (entries.size() > 0xFFFF) {
        *error = "more than 65,535 files for one zip archive";
        return false;
    }
    uint64_t total = 0;
    for (const ZipEntry& e : entries) {
        if (e.name.empty() || e.name.size() > 0xFFFF) {
            *error = "a file name that a zip archive cannot hold";
            return false;
        }
        total += 30 + 46 + 2 * e.name.size() + e.data.size();
    }
    if (total + 22 > limit) {
        *error = "more than 4 GiB for one zip archive";
        return false;
    }

    out.clear();
    std::vector<uint8_t> central;
    std::vector<uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        const uint32_t crc = crc32(e.data.data(), e.data.size());
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, local_signature);
        put_common(out, e, crc);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());

        put32(central, central_signature);
        put16(central, version_needed);  // version made by: MS-DOS, 1.0
        put_common(central, e, crc);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk number
        put16(central, 0);  // internal attributes
        put32(central, e.name.back() == '/' ? folder_attribute : 0);
        put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, end_signature);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the central directory
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);  // comment length
    return true;
}

}  // namespace tallyset
