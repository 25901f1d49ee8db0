// A zip archive of stored (uncompressed) entries, made in memory: the form
// in which the web page's emulator takes its files.
//
// Entries keep the order given. Names are paths with '/' between folders;
// a name that ends in '/' is a folder entry (no data). Every entry carries
// the same fixed date and time, so the same entries always give the same
// bytes (the site names its bundle after them). Sizes are limited to the
// zip format without its 64-bit extension: under 4 GiB in all, at most
// 65,535 entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallyset {

struct ZipEntry {
    std::string name;
    std::vector<uint8_t> data;
};

// The CRC-32 of zip (reflected polynomial 0xEDB88320, initial and final
// inversion); the check value of "123456789" is 0xCBF43926.
uint32_t crc32(const uint8_t* bytes, size_t size);

// The archive; false with *error set when the entries do not fit the format.
bool make_zip(const std::vector<ZipEntry>& entries, std::vector<uint8_t>& out, std::string* error);

}  // namespace tallyset
