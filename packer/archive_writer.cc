#include "packer/archive_writer.h"

#include <cerrno>
#include <cstring>

#include "extractor/archive.h"
#include "extractor/safe_names.h"
#include "packer/crc16_sliced.h"
#include "packer/method10_encoder.h"
#include "packer/method11_encoder.h"

namespace packer {
namespace {

void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put_record(std::vector<uint8_t>& out, uint8_t type, uint16_t entry, const std::string& data) {
    put8(out, extractor::record_marker);
    put8(out, type);
    put16(out, entry);
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

bool name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

uint16_t archive_crc16(const std::vector<uint8_t>& data) { return crc16_sliced(0, data.data(), data.size()); }

void dos_date_time(time_t t, uint16_t& date, uint16_t& time) {
    struct tm local {};
    localtime_r(&t, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

std::optional<std::string> dos_file_name(const std::string& host_name) {
    std::string name = host_name;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    if (dot != std::string::npos && ext.empty()) return std::nullopt;
    for (char c : base + ext)
        if (!name_character(c)) return std::nullopt;
    if (extractor::is_device_name(name.c_str(), static_cast<uint16_t>(name.size()))) return std::nullopt;
    return name;
}

std::optional<std::vector<uint8_t>> ArchiveWriter::entry(const ArchiveMember& m, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (records_.size() + 1 >= extractor::no_more_records) return fail("too many files for one archive");
    if (m.name.size() > 12 || !dos_file_name(m.name) || *dos_file_name(m.name) != m.name)
        return fail("'" + m.name + "' is not an upper-case DOS 8.3 name");
    const std::string key = m.path + m.name;
    if (!names_.insert(key).second) return fail("two files named " + key);
    if (m.data.size() > largest_entry)
        return fail(m.name + " is larger than an archive entry can be (30,081,023 bytes)");
    if (!m.path.empty() && !extractor::joined_path_is_safe(m.path.c_str(), m.name.c_str()))
        return fail("the stored path '" + m.path + "' would lead out of the target directory");
    if (has_nul(m.comment) || has_nul(m.path)) return fail(m.name + ": a comment or path cannot hold a NUL byte");
    if (m.path.size() > 79) return fail("the stored path '" + m.path + "' is longer than 79 bytes");

    std::vector<uint8_t> packed;
    switch (m.method) {
        case 2: packed = m.data; break;
        case 10: packed = method10_encode(m.data.data(), m.data.size()); break;
        case 11: packed = method11_encode(m.data.data(), m.data.size()); break;
        default: return fail("method " + std::to_string(m.method) + " cannot be written");
    }
    if (packed.empty() && !m.data.empty())
        return fail("no encoder for method " + std::to_string(m.method) + " in this build");
    std::vector<uint8_t> out;
    out.reserve(extractor::entry_header_size + packed.size());
    put8(out, extractor::entry_marker);
    put8(out, m.method);
    for (size_t i = 0; i < extractor::name_field_size; ++i)
        put8(out, i < m.name.size() ? static_cast<uint8_t>(m.name[i]) : 0);
    put32(out, static_cast<uint32_t>(packed.size()));
    put16(out, m.date);
    put16(out, m.time);
    put16(out, archive_crc16(m.data));
    put32(out, static_cast<uint32_t>(m.data.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    records_.push_back({m.comment, m.path});
    return out;
}

std::optional<std::vector<uint8_t>> ArchiveWriter::closing(const std::string& comment, std::string* error) {
    if (has_nul(comment)) {
        if (error) *error = "a comment cannot hold a NUL byte";
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    put8(out, extractor::entry_marker);
    put8(out, extractor::method_end);
    if (!comment.empty()) put_record(out, extractor::record_comment, 0, comment);
    for (size_t i = 0; i < records_.size(); ++i) {
        const uint16_t entry = static_cast<uint16_t>(i + 1);
        if (!records_[i].comment.empty()) put_record(out, extractor::record_comment, entry, records_[i].comment);
        if (!records_[i].path.empty()) put_record(out, extractor::record_path, entry, records_[i].path);
    }
    put8(out, extractor::record_marker);
    put8(out, extractor::record_end);
    return out;
}

std::optional<std::vector<uint8_t>> write_archive(const ArchiveContents& contents, std::string* error) {
    // The comment first, as before: a NUL in it refuses the archive before
    // any member is encoded.
    if (has_nul(contents.comment)) {
        if (error) *error = "a comment cannot hold a NUL byte";
        return std::nullopt;
    }
    ArchiveWriter writer;
    std::vector<uint8_t> out;
    for (const ArchiveMember& m : contents.members) {
        const std::optional<std::vector<uint8_t>> entry = writer.entry(m, error);
        if (!entry) return std::nullopt;
        out.insert(out.end(), entry->begin(), entry->end());
    }
    const std::optional<std::vector<uint8_t>> closing = writer.closing(contents.comment, error);
    if (!closing) return std::nullopt;
    out.insert(out.end(), closing->begin(), closing->end());
    return out;
}

}  // namespace packer
