// Reading the host settings from the environment (list and meaning in
// settings.h).
#include "platform/host/settings.h"

#include <stdlib.h>

#include <charconv>

namespace platform::host {
namespace {

// Keeps an unset variable (nullopt) apart from one set to nothing (""), a difference that COMSPEC
// relies on.
std::optional<std::string> variable(const char* name) {
    const char* v = ::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Takes plain decimal digits: from_chars refuses spaces, signs and values beyond 64 bits, and the
// pointer check refuses a tail. On false, out may have changed: "12x" leaves 12 in it.
bool parse_number(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int drive_index(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

}  // namespace

// Fills a copy and assigns it at the end, so an error in a late entry discards the earlier ones
// too. Drives not named keep their value, and a letter given twice takes the last number.
bool HostSettings::parse_drive_numbers(const std::string& text,
                                       std::array<std::optional<uint64_t>, 26>& out) {
    std::array<std::optional<uint64_t>, 26> values = out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view item(text.data() + pos, end - pos);
        // Steps past the ";". After the last entry this is size + 1, which ends the loop; a
        // trailing ";" gives one more, empty item, skipped below.
        pos = end + 1;
        if (item.empty()) continue;
        uint64_t n;
        const int d = drive_index(item[0]);
        // The length test comes before item[1] is read; the shortest valid entry is like "D=0".
        if (item.size() < 3 || d < 0 || item[1] != '=' || !parse_number(item.substr(2), n)) return false;
        values[d] = n;
    }
    out = values;
    return true;
}

bool HostSettings::parse_drive_letters(const std::string& text, std::array<bool, 26>& out) {
    std::array<bool, 26> values = out;
    for (char c : text) {
        if (c == ';' || c == ',' || c == ' ' || c == ':') continue;
        const int d = drive_index(c);
        if (d < 0) return false;
        values[d] = true;
    }
    out = values;
    return true;
}

bool HostSettings::parse_version(const std::string& text, DosVersion& out) {
    const size_t dot = text.find('.');
    uint64_t major, minor = 0;
    // Without a dot, find gave npos and substr takes the whole text, so "6" is version 6.0.
    if (!parse_number(std::string_view(text).substr(0, dot), major) || major < 1 || major > 255)
        return false;
    if (dot != std::string::npos) {
        // The minor is read as a whole number, not a decimal fraction: "3.3" gives 3 and "3.30"
        // gives 30. "5." is refused, as its minor is empty.
        const std::string_view m = std::string_view(text).substr(dot + 1);
        // "2.11" is major 2, minor 11; "5.0" and "5.00" are minor 0.
        if (m.size() > 2 || !parse_number(m, minor)) return false;
    }
    out = DosVersion{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    return true;
}

HostSettings HostSettings::from_environment(std::vector<std::string>& warnings) {
    HostSettings s;
    auto bad = [&](const char* name, const std::string& value) {
        warnings.push_back(std::string("ignoring ") + name + "=\"" + value + "\"");
    };
    // Kept as raw text, with no check or warning here, as are the three strings at the end.
    s.drives = variable(setting_drives);
    if (auto v = variable(setting_free_space))
        if (!parse_drive_numbers(*v, s.free_space)) bad(setting_free_space, *v);
    if (auto v = variable(setting_not_ready))
        if (!parse_drive_letters(*v, s.not_ready)) bad(setting_not_ready, *v);
    if (auto v = variable(setting_disk_full))
        if (!parse_drive_numbers(*v, s.disk_full)) bad(setting_disk_full, *v);
    if (auto v = variable(setting_dos_version))
        if (!parse_version(*v, s.dos_version)) bad(setting_dos_version, *v);
    if (auto v = variable(setting_memory)) {
        uint64_t n;
        // n is set once parse_number succeeds, so the range tests must follow it.
        if (parse_number(*v, n) && n >= 16 && n <= 0xFFFF)
            s.memory = static_cast<uint32_t>(n);
        else
            bad(setting_memory, *v);
    }
    s.comspec = variable(setting_comspec);
    s.program_path = variable(setting_program_path);
    s.dos_environment = variable(setting_dos_environment);
    return s;
}

}  // namespace platform::host
