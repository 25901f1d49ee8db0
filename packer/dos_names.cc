/*
 * Turns host file names into DOS 8.3 names and host times into packed DOS date and time words. A
 * name is first tried as it stands through dos_file_name; if that refuses it or the result is
 * taken, dos_short_name builds candidates from its pieces and puts each through the same check.
 * Nothing is recorded in taken here, so the caller adds each name it uses before asking for the
 * next.
 */
#include "packer/dos_names.h"

#include <cstring>

#include "extractor/safe_names.h"

namespace packer {
namespace {

bool name_character(char c) {
    // strchr also finds the terminating zero, so a NUL must be ruled out first.
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return s;
}

// Spaces and dots go; every other character DOS does not take becomes "_",
// one "_" for each run of bytes above 0x7F (a character of the host's).
std::string dos_characters(const std::string& s) {
    std::string out;
    bool in_host_character = false;
    for (char c : s) {
        const bool high = static_cast<unsigned char>(c) >= 0x80;
        if (high && in_host_character) continue;
        in_host_character = high;
        if (c == ' ' || c == '.') continue;
        out += name_character(c) ? c : '_';
    }
    return out;
}

// Rechecking the joined name catches what the pieces alone don't show, such as a device name left
// once spaces are dropped.
bool free_name(const std::string& name, const std::set<std::string>& taken) {
    const std::optional<std::string> n = dos_file_name(name);
    return n && *n == name && taken.count(name) == 0;
}

}  // namespace

std::optional<std::string> dos_file_name(const std::string& host_name) {
    const std::string name = upper(host_name);
    // Splitting at the first dot leaves a second one in the extension, where the character check
    // refuses it: "A.B.C" gives "B.C".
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

std::optional<std::string> dos_short_name(const std::string& host_name, const std::set<std::string>& taken) {
    if (const std::optional<std::string> n = dos_file_name(host_name); n && taken.count(*n) == 0) return n;
    const std::string name = upper(host_name);
    // Leading dots are no extension (".profile" is a base).
    const size_t first = name.find_first_not_of('.');
    const std::string body = first == std::string::npos ? "" : name.substr(first);
    const size_t dot = body.rfind('.');
    // Dots left in the base are dropped here: "a.b.txt" gives base "AB" and extension "TXT".
    std::string base = dos_characters(body.substr(0, dot));
    const std::string ext = dot == std::string::npos ? "" : dos_characters(body.substr(dot + 1)).substr(0, 3);
    if (base.empty()) base = "_";
    auto join = [&](const std::string& b) { return ext.empty() ? b : b + "." + ext; };
    if (const std::string plain = join(base.substr(0, 8)); free_name(plain, taken)) return plain;
    for (unsigned n = 1;; ++n) {
        const std::string suffix = "~" + std::to_string(n);
        // At most seven suffix characters leave one for the base, so numbering ends after
        // "~999999"; "LONGFILE" with "~10" becomes "LONGF~10".
        if (suffix.size() > 7) return std::nullopt;
        const std::string candidate = join(base.substr(0, 8 - suffix.size()) + suffix);
        if (free_name(candidate, taken)) return candidate;
    }
}

std::optional<DosStamp> dos_stamp(time_t t) {
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return std::nullopt;
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    // Year since 1980, month and day sit at bits 9, 5 and 0: 2024-03-05 gives 44, 3 and 5, or
    // 0x5865. Hour, minute and half seconds sit at 11, 5 and 0: 13:45:31 gives 0x6DAF.
    return DosStamp{static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday),
                    static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2))};
}

void dos_date_time(time_t t, uint16_t& date, uint16_t& time) {
    if (const std::optional<DosStamp> s = dos_stamp(t)) {
        date = s->date;
        time = s->time;
        return;
    }
    struct tm local {};
    localtime_r(&t, &local);
    if (local.tm_year + 1900 < 1980) {
        // Month and day count from 1, so the earliest date is 33, not 0.
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
    } else {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    }
}

}  // namespace packer
