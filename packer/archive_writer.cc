#include "packer/archive_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "extractor/archive.h"
#include "extractor/safe_names.h"
#include "platform/host/crc16_sliced.h"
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

// The largest file the format holds: unpacked_size's high 16 bits at most 458.
constexpr uint64_t max_unpacked = (uint64_t{extractor::unpacked_size_high_limit} << 16) | 0xFFFF;

}  // namespace

uint16_t archive_crc16(const std::vector<uint8_t>& data) { return platform::host::crc16_sliced(0, data.data(), data.size()); }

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

std::optional<ArchiveMember> member_from_file(const std::string& host_path, uint8_t method,
                                              std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ArchiveMember> {
        if (error) *error = host_path + ": " + why;
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const size_t slash = host_path.rfind('/');
    const std::string file = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
    const std::optional<std::string> name = dos_file_name(file);
    if (!name) return fail("'" + file + "' is not a DOS 8.3 file name");
    std::ifstream in(host_path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    ArchiveMember m;
    m.name = *name;
    m.data.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return fail("read error");
    m.method = method;
    dos_date_time(st.st_mtime, m.date, m.time);
    return m;
}

std::optional<std::vector<uint8_t>> write_archive(const ArchiveContents& contents, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (contents.members.size() >= extractor::no_more_records) return fail("too many files for one archive");
    std::vector<uint8_t> out;
    std::set<std::string> names;
    auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (has_nul(contents.comment)) return fail("a comment cannot hold a NUL byte");
    for (const ArchiveMember& m : contents.members) {
        if (m.name.size() > 12 || !dos_file_name(m.name) || *dos_file_name(m.name) != m.name)
            return fail("'" + m.name + "' is not an upper-case DOS 8.3 name");
        const std::string key = m.path + m.name;
        if (!names.insert(key).second) return fail("two files named " + key);
        if (m.data.size() > max_unpacked)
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
    }
    put8(out, extractor::entry_marker);
    put8(out, extractor::method_end);
    if (!contents.comment.empty()) put_record(out, extractor::record_comment, 0, contents.comment);
    for (size_t i = 0; i < contents.members.size(); ++i) {
        const ArchiveMember& m = contents.members[i];
        const uint16_t entry = static_cast<uint16_t>(i + 1);
        if (!m.comment.empty()) put_record(out, extractor::record_comment, entry, m.comment);
        if (!m.path.empty()) put_record(out, extractor::record_path, entry, m.path);
    }
    put8(out, extractor::record_marker);
    put8(out, extractor::record_end);
    return out;
}

}  // namespace packer
