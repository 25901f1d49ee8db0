#include "tools/tallyset/web_site.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/sfx_image.h"
#include "tools/tallyset/text.h"
#include "tools/tallyset/web_page.h"
#include "tools/tallyset/zip_writer.h"

namespace fs = std::filesystem;

namespace tallyset {
namespace {

// The folders of the bundle, as the page and the DOSBox configuration name
// them (web/page/page.js describes the layout).
constexpr const char drive_a_folder[] = "A";
constexpr const char drive_c_folder[] = "C";
constexpr const char disks_folder[] = "DISKS";
constexpr const char page_folder[] = "PAGE";

// The generator line index.html carries; a folder whose index.html holds it
// is a site written here, which a new run may replace.
constexpr const char generator_mark[] = "<meta name=\"generator\" content=\"tallyset web\">";

// What the site copies from the npm install: js-dos's page-side files, and
// the DOSBox build of its emulators (DOSBox-X is not needed for DOS programs
// and is five times the size). Both packages are under the GPL 2, whose text
// only emulators ships; it goes beside them.
struct CopiedFile {
    const char* from;  // below node_modules
    const char* to;    // below the site
};
constexpr CopiedFile emulator_files[] = {
    {"js-dos/dist/js-dos.js", "js-dos/js-dos.js"},
    {"js-dos/dist/js-dos.css", "js-dos/js-dos.css"},
    {"emulators/dist/emulators.js", "js-dos/emulators/emulators.js"},
    {"emulators/dist/wdosbox.js", "js-dos/emulators/wdosbox.js"},
    {"emulators/dist/wdosbox.wasm", "js-dos/emulators/wdosbox.wasm"},
    {"emulators/dist/wlibzip.js", "js-dos/emulators/wlibzip.js"},
    {"emulators/dist/wlibzip.wasm", "js-dos/emulators/wlibzip.wasm"},
    {"emulators/LICENSE", "js-dos/LICENSE"},
};

// DOSBox's start: disk 1 as the floppy drive A:, the empty C:, and Y: for
// the page, which learns from Y:\FINISHED that INSTALL has returned (the
// batch goes on only then; keys INSTALL left in the keyboard buffer are
// read by the prompt after it). Y: also holds CTRLBRK (web/dos/), the break
// check that DOSBox's DOS lacks, so that CTRL-BREAK cancels as INSTALL says.
const char dosbox_conf[] =
    "[sdl]\n"
    "autolock=false\n"
    "\n"
    "[dosbox]\n"
    "machine=svga_s3\n"
    "memsize=16\n"
    "\n"
    "[cpu]\n"
    "core=auto\n"
    "cputype=auto\n"
    "cycles=max\n"
    "\n"
    "[autoexec]\n"
    "@echo off\n"
    "mount a A -t floppy\n"
    "mount c C\n"
    "mount y PAGE\n"
    "Y:\\CTRLBRK\n"
    "a:\n"
    "INSTALL\n"
    "echo done>Y:\\FINISHED\n";

struct DiskFile {
    std::string name;  // as DOS shows it: upper case, '/' between folders
    fs::path source;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return s;
}

// The files of one disk in a stable order (by DOS name, folders walked in
// place). Every name must be one DOS can hold, and unique without regard
// to case, as on a FAT floppy.
bool disk_files(const fs::path& disk, const std::string& prefix, std::vector<DiskFile>& out,
                std::string* error) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string host = it->path().filename().string();
        const std::optional<std::string> dos = own_name_for(host, nullptr);
        if (!dos) {
            *error = "the disk file " + shown(it->path().string()) +
                     " has no DOS name (up to 8 letters, digits or _-!#$%&'()@^`{}~, optionally a dot and "
                     "up to 3 more, not a device name)";
            return false;
        }
        entries.emplace_back(*dos, *it);
    }
    if (ec) {
        *error = "cannot read the disk folder " + shown(disk.string()) + ": " + ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.path() < b.second.path();
    });
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].first == entries[i - 1].first) {
            *error = "the disk folder " + shown(disk.string()) + " holds " +
                     shown(entries[i - 1].second.path().filename().string()) + " and " +
                     shown(entries[i].second.path().filename().string()) + ", one name to DOS";
            return false;
        }
    }
    for (const auto& [dos, entry] : entries) {
        if (entry.is_directory(ec)) {
            if (!disk_files(entry.path(), prefix + dos + "/", out, error)) return false;
        } else if (entry.is_regular_file(ec)) {
            out.push_back({prefix + dos, entry.path()});
        } else {
            *error = "the disk file " + shown(entry.path().string()) + " is neither a file nor a folder";
            return false;
        }
    }
    return true;
}

bool add_files(const std::vector<DiskFile>& files, const std::string& folder, std::vector<ZipEntry>& zip,
               std::string* error) {
    zip.push_back({folder + "/", {}});
    for (const DiskFile& f : files) {
        ZipEntry e{folder + "/" + f.name, {}};
        if (!read_file(f.source.string(), e.data)) {
            *error = "cannot read " + shown(f.source.string()) + ": " + std::strerror(errno);
            return false;
        }
        zip.push_back(std::move(e));
    }
    return true;
}

// 64-bit FNV-1a: enough to tell bundles apart in a browser's storage.
std::string content_hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325u;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3u;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string html_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        *error = "cannot make the folder " + shown(path.parent_path().string()) + ": " + ec.message();
        return false;
    }
    return replace_file(path.string(), bytes, 0644, error);
}

// A folder the site may take the place of: none there, an empty folder, or
// a site written here before.
bool replaceable(const fs::path& out, std::string* error) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out, ec))) return true;
    if (!fs::is_directory(fs::symlink_status(out, ec))) {
        *error = shown(out.string()) + " exists and is not a folder";
        return false;
    }
    if (fs::is_empty(out, ec)) return true;
    std::vector<uint8_t> index;
    if (read_file((out / "index.html").string(), index)) {
        const std::string text(index.begin(), index.end());
        if (text.find(generator_mark) != std::string::npos) return true;
    }
    *error = shown(out.string()) + " is a folder that does not hold a site of `tallyset web`; not replaced";
    return false;
}

}  // namespace

std::string default_web_modules() { return tool_directory() + "/web/node_modules"; }

bool find_disks(const std::string& folder, std::vector<std::string>& disks, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "the disk folder " + shown(folder) + " is not a folder";
        return false;
    }
    std::map<std::string, fs::path> names;  // lower-case name -> entry
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names[lower(it->path().filename().string())] = it->path();
    if (ec) {
        *error = "cannot read the disk folder " + shown(folder) + ": " + ec.message();
        return false;
    }
    disks.clear();
    if (names.count("install.com")) {
        disks.push_back(folder);
        return true;
    }
    for (int n = 1;; ++n) {
        const auto it = names.find("disk" + std::to_string(n));
        if (it == names.end() || !fs::is_directory(it->second, ec)) break;
        disks.push_back(it->second.string());
    }
    // A disk folder past a gap would be left out without a word.
    for (const auto& [name, entry] : names) {
        const bool numbered = name.size() > 4 && name.compare(0, 4, "disk") == 0 &&
                              name.find_first_not_of("0123456789", 4) == std::string::npos;
        const std::string path = entry.string();
        if (numbered && fs::is_directory(entry, ec) && std::find(disks.begin(), disks.end(), path) == disks.end()) {
            *error = "the folder " + shown(folder) + " holds " + shown(entry.filename().string()) + " but not DISK" +
                     std::to_string(disks.size() + 1) + ": the disk folders are numbered from 1 without gaps";
            return false;
        }
    }
    if (disks.empty()) {
        *error = "the folder " + shown(folder) +
                 " holds neither INSTALL.COM (one disk) nor the disk folders DISK1, DISK2 ... (a set)";
        return false;
    }
    return true;
}

bool write_web_site(const WebSiteRequest& request, const std::string& out, std::string* bundle,
                    std::string* error) {
    if (request.disks.empty()) {
        *error = "no disk given";
        return false;
    }
    if (!replaceable(out, error)) return false;
    const fs::path modules = request.modules.empty() ? default_web_modules() : request.modules;
    for (const CopiedFile& f : emulator_files) {
        std::error_code ec;
        if (!fs::is_regular_file(modules / f.from, ec)) {
            *error = "the emulator file " + shown((modules / f.from).string()) +
                     " is missing: scripts/setup installs js-dos with npm into the build's web/node_modules "
                     "(or name another node_modules with --modules)";
            return false;
        }
    }

    // The disks' files; disk 1 must hold INSTALL.COM, which the start runs.
    std::vector<std::vector<DiskFile>> disks;
    for (const std::string& d : request.disks) {
        std::error_code ec;
        if (!fs::is_directory(d, ec)) {
            *error = "the disk folder " + shown(d) + " is not a folder";
            return false;
        }
        disks.emplace_back();
        if (!disk_files(d, "", disks.back(), error)) return false;
    }
    if (std::none_of(disks[0].begin(), disks[0].end(), [](const DiskFile& f) { return f.name == "INSTALL.COM"; })) {
        *error = "the first disk, " + shown(request.disks[0]) + ", holds no INSTALL.COM";
        return false;
    }

    std::vector<ZipEntry> entries;
    entries.push_back({".jsdos/", {}});
    entries.push_back({".jsdos/dosbox.conf", std::vector<uint8_t>(dosbox_conf, dosbox_conf + std::strlen(dosbox_conf))});
    if (!add_files(disks[0], drive_a_folder, entries, error)) return false;
    entries.push_back({std::string(drive_c_folder) + "/", {}});
    entries.push_back({std::string(page_folder) + "/", {}});
    ZipEntry break_check{std::string(page_folder) + "/CTRLBRK.COM", {}};
    const std::string break_program = tool_directory() + "/web/CTRLBRK.COM";
    if (!read_file(break_program, break_check.data)) {
        *error = "cannot read " + shown(break_program) + " (built with the tool): " + std::strerror(errno);
        return false;
    }
    entries.push_back(std::move(break_check));
    if (disks.size() > 1) {
        entries.push_back({std::string(disks_folder) + "/", {}});
        for (size_t n = 0; n < disks.size(); ++n) {
            if (!add_files(disks[n], std::string(disks_folder) + "/" + std::to_string(n + 1), entries, error))
                return false;
        }
    }
    std::vector<uint8_t> zip;
    if (!make_zip(entries, zip, error)) return false;
    const std::string bundle_name = "disks-" + content_hash(zip) + ".jsdos";

    // The site, made beside out and renamed into place.
    const fs::path target = fs::absolute(out);
    const fs::path part = target.parent_path() / (target.filename().string() + ".tallyset-part");
    std::error_code ec;
    fs::remove_all(part, ec);
    bool ok = write_bytes(part / bundle_name, zip, error);
    for (const CopiedFile& f : emulator_files) {
        if (!ok) break;
        std::vector<uint8_t> bytes;
        if (!read_file((modules / f.from).string(), bytes)) {
            *error = "cannot read " + shown((modules / f.from).string()) + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        ok = write_bytes(part / f.to, bytes, error);
    }
    const std::string title = request.title.empty() ? "Installation" : request.title;
    const std::map<std::string, std::string> values = {
        {"@TITLE@", html_escaped(title)},
        {"@BUNDLE@", bundle_name},
        {"@DISKS@", std::to_string(disks.size())},
    };
    for (const PageFile& f : page_files()) {
        if (!ok) break;
        std::string text(reinterpret_cast<const char*>(f.data), f.size);
        if (std::string(f.name) == "index.html") text = replaced(text, values);
        ok = write_bytes(part / f.name, std::vector<uint8_t>(text.begin(), text.end()), error);
    }
    if (!ok) {
        fs::remove_all(part, ec);
        return false;
    }
    if (!put_folder_in_place(part.string(), target.string(), error)) return false;
    if (bundle) *bundle = bundle_name;
    return true;
}

}  // namespace tallyset
