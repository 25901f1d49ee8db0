// Drive letters over host folders. See drives.h for the guarantees; the
// notes here explain how they are kept.
//
// Every host folder a path goes through is seen through its DOS view
// (folder_views.h): the entries DOS may see, each with its one DOS name and
// its real host path. Paths are walked element by element through those
// views, so a lookup never hands an unchecked name to the host, and every
// host path given out is built from real paths that lie inside the drive.
#include "platform/host/drives.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "platform/host/cp437.h"
#include "platform/host/folder_views.h"
#include "platform/services.h"

namespace platform::host {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters alone; bytes from 80h up, such as the accented letters of code page 437,
// pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The host name a new element gets: its DOS name, non-ASCII bytes as their
// glyphs in UTF-8.
std::string host_name_for(const std::string& dos_name) { return cp437_to_utf8(dos_name); }

// The 11 characters of a name or pattern in a file control block.
std::string fcb_form(std::string_view text) {
    // The blanks stand for absent characters, so "A.B" becomes "A", seven blanks, "B", two blanks,
    // and names of different lengths compare position by position.
    std::string out(11, ' ');
    // The dot names need their own case: split at the first dot they would have an empty base, and
    // "." would come out as eleven blanks.
    if (text == "." || text == "..") {
        out.replace(0, text.size(), text);
        return out;
    }
    const size_t dot = text.find('.');
    const std::string_view base = text.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    auto fill = [&](std::string_view part, size_t at, size_t width) {
        for (size_t i = 0; i < width && i < part.size(); ++i) {
            if (part[i] == '*') {
                for (size_t k = i; k < width; ++k) out[at + k] = '?';
                return;
            }
            out[at + i] = upper(part[i]);
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

// An entry whose stat fails still comes back with its names, but with attributes, size, date and
// time all zero; callers cannot tell this from the result alone.
DirEntry make_entry(const std::string& dos_name, const std::string& host_name,
                    const std::string& real) {
    DirEntry e{dos_name, host_name, 0, 0, 0, 0};
    struct stat st;
    if (::stat(real.c_str(), &st) != 0) return e;
    if (S_ISDIR(st.st_mode)) {
        e.attributes = attr_directory;
    } else {
        e.attributes = attr_archive;
        if (!(st.st_mode & S_IWUSR)) e.attributes |= attr_read_only;
        // The DOS size field has 32 bits, so a host file of 4 GiB or more is shown as
        // 4,294,967,295 bytes instead of a size wrapped to a small number.
        e.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    }
    dos_time_from_host(st.st_mtime, e.date, e.time);
    return e;
}

}  // namespace

// Brings one path element to its 8.3 form: "longfilename.text" gives "LONGFILE.TEX" and "readme."
// gives "README". An empty base is refused, which covers "." and "..", so a caller that accepts
// those has to handle them before calling.
std::optional<std::string> dos_element(std::string_view element, bool allow_wildcards) {
    const size_t dot = element.find('.');
    const std::string_view base = element.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : element.substr(dot + 1);
    if (base.empty()) return std::nullopt;
    if (ext.find('.') != std::string_view::npos) return std::nullopt;
    auto ok = [&](char c) {
        return dos_name_char(static_cast<uint8_t>(c)) || (allow_wildcards && (c == '?' || c == '*'));
    };
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        // The check comes before the cut to eight characters, so a forbidden character refuses the
        // element even at a position that would be dropped.
        if (!ok(base[i])) return std::nullopt;
        if (i < 8) out += upper(base[i]);
    }
    std::string e;
    for (size_t i = 0; i < ext.size(); ++i) {
        if (!ok(ext[i])) return std::nullopt;
        if (i < 3) e += upper(ext[i]);
    }
    if (!e.empty()) out += "." + e;
    return out;
}

// Both sides are compared in their 11-character form. A question mark also matches a padding
// blank, so "*.*" matches a name without an extension, and "A?" matches "A" as well as "AB".
bool dos_name_matches(std::string_view name, std::string_view pattern) {
    const std::string n = fcb_form(name);
    const std::string p = fcb_form(pattern);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

void dos_time_from_host(int64_t seconds, uint16_t& date, uint16_t& time) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // DOS dates begin in 1980 (tm_year 80). Earlier times, and those localtime_r cannot convert,
    // become 1 January 1980, 00:00, since a negative year would spill over the packed fields.
    if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    // The year field has seven bits, 0 to 127, so 2107 (tm_year 207) is the last year that fits.
    // Later times are held at 31 December 2107, 23:59:58.
    if (tm.tm_year > 207) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    // Year since 1980 in the top seven bits, then four for the month from 1, then five for the
    // day. 15 March 1995 is 15 * 512 + 3 * 32 + 15 = 7791, or 1E6Fh.
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are kept in units of two, so an odd second is rounded down: 13:45:31 is stored as
    // 13, 45 and 15, and reads back as 13:45:30.
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The fields are not range-checked: mktime carries excess or missing values into the neighbouring
// fields. A date of 0 has month 0 and day 0 and so lands on 30 November 1979.
int64_t host_time_from_dos(uint16_t date, uint16_t time) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // A negative value makes mktime work out whether daylight saving applied at that local time; 0
    // would shift summer times by an hour.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&tm));
}

std::string CanonicalPath::text() const {
    std::string out;
    out += static_cast<char>('A' + drive);
    out += ":\\";
    // Separators go between elements, so the root stays "C:\" and other paths end without a
    // backslash.
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += '\\';
        out += elements[i];
    }
    return out;
}

// Replaces all disks of the drive by one. The old list is set aside first so that add_disk puts
// the new folder at index 0, and it is put back if the folder is refused.
bool DriveMap::map(uint8_t drive, const std::string& host_folder) {
    if (drive >= dos_drive_count) return false;
    std::vector<std::string> kept = std::move(disks_[drive]);
    disks_[drive].clear();
    if (add_disk(drive, host_folder)) return true;
    disks_[drive] = std::move(kept);
    return false;
}

bool DriveMap::add_disk(uint8_t drive, const std::string& host_folder) {
    // The disk in the drive is kept in one byte.
    if (drive >= dos_drive_count || disks_[drive].size() >= UINT8_MAX) return false;
    const std::string real = real_path(host_folder);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The resolved path is stored, not the one given, because dos_path_of compares it with
    // resolved host paths. The shared DosState does not learn of the new disk here; its disk_count
    // is set in put_in_first_disks.
    disks_[drive].push_back(real);
    return true;
}

void DriveMap::unmap(uint8_t drive) {
    if (drive < dos_drive_count) disks_[drive].clear();
}

bool DriveMap::mapped(uint8_t drive) const { return drive < dos_drive_count && !disks_[drive].empty(); }

const std::vector<std::string>& DriveMap::disks(uint8_t drive) const {
    static const std::vector<std::string> none;
    return drive < dos_drive_count ? disks_[drive] : none;
}

const std::string& DriveMap::disk_folder(uint8_t drive, const DosState* state) const {
    static const std::string none;
    if (!mapped(drive)) return none;
    const std::vector<std::string>& d = disks_[drive];
    // Without a state the first disk counts as inserted. The remainder keeps the index within this
    // map's own list even if the shared state was filled from a longer one: disk 3 of a two-disk
    // drive gives index 1.
    return d[state != nullptr ? state->disk_in_drive[drive] % d.size() : 0];
}

const std::string& DriveMap::root(uint8_t drive, const DosState& state) const { return disk_folder(drive, &state); }

int DriveMap::first_free_drive() const {
    for (int d = 0; d < dos_drive_count; ++d)
        if (disks_[d].empty()) return d;
    return -1;
}

// Reads items such as "C=/a;C=/b;D=/c": the first good item for a drive replaces what it had, and
// later ones add disks to its set. A bad item is reported and skipped while the rest still take
// effect. An empty result means no errors.
std::string DriveMap::parse_setting(std::string_view setting) {
    std::string errors;
    std::array<bool, dos_drive_count> named{};
    size_t pos = 0;
    // Position equal to the length is still a turn, yielding an empty item that is skipped; so an
    // empty setting or a final semicolon is no error.
    while (pos <= setting.size()) {
        size_t end = setting.find(';', pos);
        if (end == std::string_view::npos) end = setting.size();
        const std::string_view item = setting.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        const char letter = upper(item[0]);
        if (item.size() < 3 || letter < 'A' || letter > 'Z' || item[1] != '=') {
            errors += "bad entry \"" + std::string(item) + "\"; ";
            continue;
        }
        const uint8_t drive = static_cast<uint8_t>(letter - 'A');
        const std::string folder(item.substr(2));
        // Tested apart from add_disk, which gives the same false for a full drive and for a
        // missing folder, so that the message names the right cause.
        if (named[drive] && disks_[drive].size() >= UINT8_MAX) {
            errors += std::string(1, letter) + ": more than 255 disks; ";
        } else if (!(named[drive] ? add_disk(drive, folder) : map(drive, folder))) {
            errors += std::string(1, letter) + ": folder " + folder + " does not exist; ";
        } else {
            // Set on success alone: if a drive's first folder is refused, its next item still
            // replaces the old disks rather than joining them.
            named[drive] = true;
        }
    }
    if (errors.size() >= 2) errors.resize(errors.size() - 2);
    return errors;
}

std::string DriveMap::setting() const {
    std::string out;
    for (int d = 0; d < dos_drive_count; ++d) {
        for (const std::string& folder : disks_[d]) {
            if (!out.empty()) out += ';';
            out += static_cast<char>('A' + d);
            out += '=';
            out += folder;
        }
    }
    return out;
}

void DriveMap::put_in_first_disks(DosState& state) const {
    for (int d = 0; d < dos_drive_count; ++d) {
        // The count fits in a byte because add_disk stops at 255 disks.
        state.disk_count[d] = static_cast<uint8_t>(disks_[d].size());
        state.disk_in_drive[d] = 0;
    }
}

bool put_in_next_disks(DosState& state) {
    bool changed = false;
    for (int d = 0; d < dos_drive_count; ++d) {
        // Drives with a fixed disk or none are left alone, which also keeps a count of 0 out of
        // the remainder below. With three disks the index runs 0, 1, 2, 0.
        if (state.disk_count[d] < 2) continue;
        state.disk_in_drive[d] = static_cast<uint8_t>((state.disk_in_drive[d] + 1) % state.disk_count[d]);
        ::memset(state.current_directory[d], 0, DosState::directory_size);
        // The new disk need not have the old current directory, so the drive goes back to its
        // root.
        state.current_directory[d][0] = '\\';
        // Each DriveMap compares this count with the one it last saw, in canonical, and drops its
        // kept folder views when they differ.
        ++state.disk_changes[d];
        changed = true;
    }
    return changed;
}

// Works on the text of the path and does not look whether its elements exist: "C:\A\..\B" becomes
// "C:\B" even if there is no A. Whether the result exists is left to resolve.
CanonicalPath DriveMap::canonical(std::string_view path, const DosState& state) const {
    CanonicalPath out;
    uint8_t drive = state.current_drive;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = upper(path[0]);
        if (letter < 'A' || letter > 'Z') {
            out.error = dos_invalid_drive;
            return out;
        }
        drive = static_cast<uint8_t>(letter - 'A');
        path.remove_prefix(2);
    }
    out.drive = drive;
    if (!mapped(drive)) {
        out.error = dos_invalid_drive;
        return out;
    }
    // Done before any view is used: resolve calls canonical first, so its walk does not meet views
    // kept from before the disk change.
    if (state.disk_changes[drive] != changes_seen_[drive]) {
        // Another disk went in: what was kept of the drive's folders goes.
        for (const std::string& folder : disks_[drive]) forget_folder_views(folder);
        changes_seen_[drive] = state.disk_changes[drive];
    }
    std::vector<std::string>& elements = out.elements;
    // A path such as "C:SUB" also comes here and starts from the current directory of C:,
    // whichever drive is current.
    if (path.empty() || !is_separator(path[0])) {
        // Relative to the drive's current directory, kept in DOS form.
        const char* current = state.current_directory[drive];
        // The length is bounded by the array, so a directory without its closing NUL is not read
        // past its end.
        std::string_view cur(current, ::strnlen(current, DosState::directory_size));
        size_t p = 0;
        while (p < cur.size()) {
            while (p < cur.size() && is_separator(cur[p])) ++p;
            size_t q = p;
            while (q < cur.size() && !is_separator(cur[q])) ++q;
            if (q > p) {
                const auto e = dos_element(cur.substr(p, q - p));
                if (!e) {
                    elements.clear();  // a damaged current directory counts as the root
                    break;
                }
                elements.push_back(*e);
            }
            p = q;
        }
    } else {
        path.remove_prefix(1);
    }
    // One trailing separator is allowed ("C:\DIR\"); an empty element inside
    // the path ("A\\B") is not.
    if (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    size_t p = 0;
    while (!path.empty() && p <= path.size()) {
        size_t q = p;
        while (q < path.size() && !is_separator(path[q])) ++q;
        const std::string_view item = path.substr(p, q - p);
        p = q + 1;
        if (item.empty()) {
            out.error = dos_path_not_found;
            return out;
        }
        if (item == ".") {
            // stays where it is
        } else if (item == "..") {
            // Going above the root is an error, not a stay at the root.
            if (elements.empty()) {
                out.error = dos_path_not_found;
                return out;
            }
            elements.pop_back();
        } else {
            const auto e = dos_element(item);
            if (!e) {
                out.error = dos_path_not_found;
                return out;
            }
            elements.push_back(*e);
        }
        if (q >= path.size()) break;
    }
    return out;
}

// Error 0 does not mean that the file exists: when just the last element is missing, exists is
// false and host_path says where it would be created. A missing element before it, or one that is
// not a directory, gives "path not found".
ResolvedPath DriveMap::resolve(std::string_view path, const DosState& state) const {
    ResolvedPath out;
    const CanonicalPath c = canonical(path, state);
    out.error = c.error;
    out.drive = c.drive;
    if (c.error != 0) return out;
    out.disk = state.disk_in_drive[c.drive];
    out.dos_path = c.text();
    const std::string& root = disk_folder(c.drive, &state);
    std::string host = root;
    if (c.elements.empty()) {
        out.host_path = root;
        out.exists = true;
        out.is_directory = true;
        out.is_root = true;
        return out;
    }
    // Walks all elements but the last, each time from the real folder found for the one before.
    // For "C:\SUB\NEW.TXT" this leaves host at the real folder behind SUB, and NEW.TXT is looked
    // up after the loop.
    for (size_t i = 0; i + 1 < c.elements.size(); ++i) {
        const FolderView& view = folder_view(host, root);
        const HostEntry* e = view.find_dos(c.elements[i]);
        if (e == nullptr || !e->directory) {
            out.error = dos_path_not_found;
            return out;
        }
        host = view.real_of(*e);
    }
    out.name = c.elements.back();
    const FolderView& view = folder_view(host, root);
    if (const HostEntry* e = view.find_dos(out.name)) {
        out.host_path = view.real_of(*e);
        out.exists = true;
        out.is_directory = e->directory;
    } else {
        out.host_path = join(host, host_name_for(out.name));
    }
    return out;
}

// Gives 0 with an empty list when nothing matches, so a caller has to look at out as well as at
// the result.
uint16_t DriveMap::list(std::string_view dos_directory, std::string_view pattern, uint8_t attributes,
                        const DosState& state, std::vector<DirEntry>& out) const {
    out.clear();
    const ResolvedPath dir = resolve(dos_directory.empty() ? std::string_view(".") : dos_directory, state);
    if (dir.error != 0) return dir.error;
    if (!dir.exists || !dir.is_directory) return dos_path_not_found;
    const uint8_t special = attr_hidden | attr_system | attr_directory;
    auto wanted = [&](const DirEntry& e) {
        // Hidden, system and directory entries appear only if the caller asked for that attribute;
        // ordinary files appear whatever was asked, and asking for directories adds them to the
        // files.
        return (e.attributes & special & ~attributes) == 0 && dos_name_matches(e.name, pattern);
    };
    if (!dir.is_root && (attributes & attr_directory)) {
        DirEntry self = make_entry(".", "", dir.host_path);
        const size_t slash = dir.host_path.rfind('/');
        // A folder directly below the host root has its one slash at position 0; cutting there
        // would give an empty path.
        DirEntry parent = make_entry("..", "", slash == 0 ? "/" : dir.host_path.substr(0, slash));
        if (wanted(self)) out.push_back(self);
        if (wanted(parent)) out.push_back(parent);
    }
    std::vector<DirEntry> entries;
    const FolderView& view = folder_view(dir.host_path, root(dir.drive, state));
    if (pattern.find_first_of("?*") == std::string_view::npos) {
        // One name: looked up, not searched for, whatever the folder holds.
        if (const HostEntry* e = view.find_dos(pattern)) {
            DirEntry d = make_entry(std::string(e->dos_name()), std::string(view.host_name(*e)), view.real_of(*e));
            if (wanted(d)) entries.push_back(std::move(d));
        }
    } else {
        for (const HostEntry& e : view.entries) {
            if (e.dos_length == 0 || !dos_name_matches(e.dos_name(), pattern)) continue;  // before the stat
            DirEntry d = make_entry(std::string(e.dos_name()), std::string(view.host_name(e)), view.real_of(e));
            if (wanted(d)) entries.push_back(std::move(d));
        }
    }
    // Makes the order independent of the host folder's order; "." and ".." are already in out and
    // so stay in front.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    out.insert(out.end(), entries.begin(), entries.end());
    return 0;
}

// Splits the pattern at its last separator, or after a drive prefix: "C:*.COM" lists "*.COM" in
// "C:.", the current directory of C:. A pattern that ends in a separator lists everything.
uint16_t DriveMap::find(std::string_view dos_pattern, uint8_t attributes, const DosState& state,
                        std::vector<DirEntry>& out) const {
    out.clear();
    size_t cut = dos_pattern.find_last_of("\\/");
    std::string directory;
    std::string_view name;
    if (cut == std::string_view::npos) {
        if (dos_pattern.size() >= 2 && dos_pattern[1] == ':') {
            directory = std::string(dos_pattern.substr(0, 2));
            name = dos_pattern.substr(2);
        } else {
            directory = ".";
            name = dos_pattern;
        }
    } else {
        // The separator stays with the directory, so "\X" is searched for in the root and not in
        // the current directory.
        directory = std::string(dos_pattern.substr(0, cut + 1));
        name = dos_pattern.substr(cut + 1);
    }
    if (directory.size() == 2 && directory[1] == ':') directory += '.';
    std::string pattern = "*.*";
    if (!name.empty()) {
        const auto e = dos_element(name, true);
        if (!e) {
            // The directory part decides between "path not found" and
            // "file not found".
            const ResolvedPath dir = resolve(directory, state);
            if (dir.error != 0) return dir.error;
            return dir.exists && dir.is_directory ? dos_file_not_found : dos_path_not_found;
        }
        pattern = *e;
    }
    return list(directory, pattern, attributes, state, out);
}

std::optional<std::string> DriveMap::dos_path_of(const std::string& host_path, const DosState* state) const {
    const std::string real = real_path(host_path);
    if (real.empty()) return std::nullopt;
    int best = -1;
    for (int d = 0; d < dos_drive_count; ++d) {
        const std::string& folder = disk_folder(static_cast<uint8_t>(d), state);
        if (folder.empty() || !inside(real, folder)) continue;
        // The deepest folder wins: with C: on /data and D: on /data/games, /data/games/x belongs
        // to D:. For equal folders the lower letter is kept.
        if (best < 0 || folder.size() > disk_folder(static_cast<uint8_t>(best), state).size()) best = d;
    }
    if (best < 0) return std::nullopt;
    const std::string& root = disk_folder(static_cast<uint8_t>(best), state);
    std::string out;
    out += static_cast<char>('A' + best);
    out += ":\\";
    std::string folder = root;
    // Start of the first element after the root. "/" already ends in its slash; "/data" needs one
    // more place, 5 + 1 = 6. For the drive's folder itself the loop does not run and the result is
    // "C:\".
    size_t p = root == "/" ? 1 : root.size() + 1;
    bool first = true;
    while (p < real.size()) {
        size_t q = real.find('/', p);
        if (q == std::string::npos) q = real.size();
        const std::string name = real.substr(p, q - p);
        const FolderView& view = folder_view(folder, root);
        const HostEntry* found = view.find_host(name);
        // One element without a DOS name makes the whole path unreachable for DOS, so no partial
        // path is given.
        if (found == nullptr || found->dos_length == 0 || found->link != 0)
            return std::nullopt;  // a real path holds no links
        if (!first) out += '\\';
        out += found->dos_name();
        first = false;
        folder = view.real_of(*found);
        p = q + 1;
    }
    return out;
}

}  // namespace platform::host
