/*
 * Spreads packed entries over floppy disks, names the self-extractor of each disk, and checks that
 * DOS would run the right one. A disk size given as text becomes a format, plan_disks fills disks
 * of that format in entry order, and the resulting disk count shapes the names from disk_names.
 * names_problem then plays each install command through program_run, a small model of DOS's
 * program search. installed_size is a separate sum, of the room the unpacked files and their
 * folders take. Problems come back as message text or an empty optional, and no state is kept
 * between calls.
 */
#include "tools/tallyset/disk_plan.h"

#include <map>
#include <set>

#include "packer/archive_writer.h"
#include "packer/dos_names.h"
#include "tools/tallyset/options.h"

namespace tallyset {
namespace {

// DOS's FORMAT for the four PC floppy formats, as mformat lays them out:
// 512-byte sectors, two FATs, one boot sector; 360k and 720k with 2
// sectors per cluster and 112 root entries (7 sectors), 1.2m and 1.44m
// with 1 sector per cluster and 224 root entries (14 sectors).
//   360k:  720 sectors - 1 - 2 x 2 FAT - 7 root  =  708 = 354 clusters
//   720k: 1440 sectors - 1 - 2 x 3 FAT - 7 root  = 1426 = 713 clusters
//   1.2m: 2400 sectors - 1 - 2 x 7 FAT - 14 root = 2371 clusters
//   1.44m: 2880 sectors - 1 - 2 x 9 FAT - 14 root = 2847 clusters
// A disk holds two or three files and its label, far fewer than the root
// directory's entries.
struct Floppy {
    const char* name;
    uint32_t kb;
    // In bytes: 2 sectors of 512 give 1024.
    uint32_t cluster;
    uint32_t clusters;
};
// Names are in lower case because disk_format lowers its input before comparing.
constexpr Floppy floppies[] = {
    {"360k", 360, 1024, 354},
    {"720k", 720, 1024, 713},
    {"1.2m", 1200, 512, 2371},
    {"1.44m", 1440, 512, 2847},
};

constexpr uint64_t directory_entry_size = 32;  // bytes of one entry of a FAT directory

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return s;
}

std::string how_packed(const packer::PackedEntry& e) {
    return e.method == 2 ? "stored" : "packed by method " + std::to_string(e.method);
}

}  // namespace

// Named formats are tried first, in either case, so "1.44M" matches. Otherwise the text must be a
// nonzero byte count, which becomes a format with 1-byte clusters: rounding to clusters then
// changes nothing.
std::optional<DiskFormat> disk_format(const std::string& text) {
    for (const Floppy& f : floppies) {
        if (lower(text) == f.name) return DiskFormat{f.name, f.kb, f.cluster, f.clusters};
    }
    const std::optional<unsigned long> bytes = parse_number(text, 0xFFFFFFFFul);
    if (!bytes || *bytes == 0) return std::nullopt;
    return DiskFormat{std::to_string(*bytes) + "-byte", 0, 1, *bytes};
}

// Rounds up to whole clusters: 1025 bytes in 1024-byte clusters take 2048, and 0 bytes take 0. The
// cluster must not be zero.
uint64_t in_clusters(uint64_t size, uint64_t cluster) { return (size + cluster - 1) / cluster * cluster; }

// Entries keep their order and an earlier disk is never revisited, even if a later, smaller entry
// would fit there. The planned disks hold pointers into entries, so that vector must outlive the
// plan and stay unchanged.
std::optional<std::vector<PlannedDisk>> plan_disks(const std::vector<packer::PackedEntry>& entries,
                                                   const DiskFormat& format, const ProgramSizes& programs,
                                                   std::string* error) {
    const uint64_t room = format.room();
    const uint64_t installer = in_clusters(programs.installer, format.cluster);
    const uint64_t empty_archive = packer::archive_bytes("");
    // An entry fits on a disk while the self-extractor, its archive and the
    // files beside it stay within the room (a multiple of the cluster).
    auto fits = [&](bool first, uint64_t archive) {
        // Extractor and archive form one file, so they are added before rounding: 5000 + 2100
        // bytes take 7168 in 1024-byte clusters, where rounding each alone would give 8192.
        return (first ? installer : 0) + in_clusters(programs.extractor + archive, format.cluster) <= room;
    };
    // Passing this check also keeps the subtraction in the later error message from going below
    // zero.
    if (!fits(true, empty_archive)) {
        *error = "INSTALL.COM (" + std::to_string(programs.installer) + " bytes) and the self-extractor (" +
                 std::to_string(programs.extractor) + " bytes) do not fit on a " + format.name + " disk (" +
                 std::to_string(room) + " bytes for files)";
        return std::nullopt;
    }
    // There is always a first disk, even with no entries. It can also stay without entries when
    // the first one fits only on a disk that lacks the installer.
    std::vector<PlannedDisk> disks(1);
    disks[0].archive = empty_archive;
    for (const packer::PackedEntry& e : entries) {
        const uint64_t bytes = packer::entry_bytes(e);
        if (fits(disks.size() == 1, disks.back().archive + bytes)) {
            disks.back().entries.push_back(&e);
            disks.back().archive += bytes;
            continue;
        }
        // Tested without the installer, since a newly opened disk is never the first.
        if (!fits(false, empty_archive + bytes)) {
            *error = e.file.path + e.file.name + " does not fit on an empty disk: its entry takes " +
                     std::to_string(bytes) + " bytes (the file's " + std::to_string(e.unpacked_size) + " " +
                     how_packed(e) + "), and a " + format.name + " disk holds " + std::to_string(room) +
                     " bytes, of which the self-extractor and its archive's own bytes take " +
                     std::to_string(programs.extractor + empty_archive) + ", leaving " +
                     std::to_string(room - programs.extractor - empty_archive) +
                     " for entries (an entry cannot span disks)";
            return std::nullopt;
        }
        disks.emplace_back();
        disks.back().entries.push_back(&e);
        disks.back().archive = empty_archive + bytes;
    }
    // Same sum as in fits, so used never exceeds the room.
    for (size_t n = 0; n < disks.size(); ++n)
        disks[n].used = (n == 0 ? installer : 0) + in_clusters(programs.extractor + disks[n].archive, format.cluster);
    return disks;
}

// For stem TALLY and two disks, the files are TALLY1.EXE and TALLY2.EXE with archive name "TALLY";
// with folders both are TALLY.EXE and the archive name is "TALLY /P". names_problem appends the
// disk number to it, giving TALLY1 or TALLY /P1.
DiskNames disk_names(const std::string& stem, size_t disks, bool folders) {
    DiskNames names;
    for (size_t n = 1; n <= disks; ++n)
        names.files.push_back(stem + (disks > 1 && !folders ? std::to_string(n) : "") + ".EXE");
    if (!folders) {
        names.archive_name = disks > 1 ? stem : stem + ".EXE";
    } else {
        names.archive_name = disks > 1 ? stem + " /P" : stem + ".EXE /P";
        names.one_drive = disks > 1;
    }
    return names;
}

// Drops drive and folders, then keeps 8 characters before the first dot and 3 after it, ignoring a
// second dot: "a:\longname12.text.b" becomes LONGNAME.TEX.
std::string dos_cut(const std::string& word) {
    std::string name = upper(word);
    const size_t folder = name.find_last_of(":\\");
    if (folder != std::string::npos) name = name.substr(folder + 1);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot).substr(0, 8);
    if (dot == std::string::npos) return base;
    std::string extension = name.substr(dot + 1);
    return base + "." + extension.substr(0, extension.find('.')).substr(0, 3);
}

// Returns the file the command would start, or "" for none. The names in files must be in upper
// case and already cut to DOS length, as they are compared exactly.
std::string program_run(const std::string& command, const std::vector<std::string>& files) {
    size_t end = 0;
    while (end < command.size() && static_cast<unsigned char>(command[end]) > ' ' && command[end] != '/') ++end;
    const std::string name = dos_cut(command.substr(0, end));
    const std::set<std::string> on_disk(files.begin(), files.end());
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        const std::string extension = name.substr(dot + 1);
        const bool program = extension == "COM" || extension == "EXE" || extension == "BAT";
        return program && on_disk.count(name) ? name : "";
    }
    // The order matters: without an extension, a .COM file hides an .EXE of the same name.
    for (const char* e : {".COM", ".EXE", ".BAT"})
        if (on_disk.count(name + e)) return name + e;
    return "";
}

std::optional<std::string> names_problem(const DiskNames& names, const std::string& installer_name) {
    const size_t disks = names.files.size();
    for (size_t n = 0; n < disks; ++n) {
        const std::optional<std::string> dos = packer::dos_file_name(names.files[n]);
        // A name that DOS would alter is refused: TALLYSET with two disks gives TALLYSET1.EXE,
        // which is cut to TALLYSET.EXE.
        if (!dos || *dos != names.files[n])
            return "the self-extractor of disk " + std::to_string(n + 1) + " would be " + names.files[n] +
                   ", which DOS cuts to " + dos_cut(names.files[n]) +
                   (disks > 1 && !names.one_drive ? ", the name it gives every disk's" : "") +
                   " (8 characters at most before the dot; a shorter --name leaves room for the disk number)";
    }
    std::vector<std::string> all = {installer_name};
    if (!names.one_drive) all.insert(all.end(), names.files.begin(), names.files.end());
    for (size_t n = 0; n < disks; ++n) {
        const std::string command = "A:\\" + names.archive_name + (disks > 1 ? std::to_string(n + 1) : "");
        std::vector<std::string> files = {names.files[n]};
        // The installer shares disk 1 and can take the command: with INSTALL.COM there, "INSTALL
        // /P1" would run it instead of INSTALL.EXE.
        if (n == 0) files.push_back(installer_name);
        // A set whose self-extractors differ in name can also stand in one
        // folder; each command must then still find its own.
        for (const std::vector<std::string>* on : {&files, &all}) {
            // Here the self-extractors share one name, so they cannot stand in one folder
            // together.
            if (on == &all && names.one_drive) continue;
            const std::string run = program_run(command, *on);
            if (run == names.files[n]) continue;
            return "INSTALL's command for disk " + std::to_string(n + 1) + ", " + command + ", " +
                   (run.empty() ? "finds no program" : "runs " + run) + " where that disk's self-extractor is " +
                   names.files[n] + " (DOS cuts a name to 8 characters and its extension to 3)";
        }
    }
    return std::nullopt;
}

uint64_t installed_size(const std::vector<packer::PackedEntry>& entries, uint64_t cluster) {
    uint64_t bytes = 0;
    // Each folder (stored path; "" the target) and its entries.
    std::map<std::string, uint64_t> folder_entries = {{"", 0}};
    for (const packer::PackedEntry& e : entries) {
        bytes += in_clusters(e.unpacked_size, cluster);
        // Each folder on the path is an entry of its parent, once.
        for (size_t at = e.file.path.find('\\'); at != std::string::npos; at = e.file.path.find('\\', at + 1)) {
            const std::string folder = e.file.path.substr(0, at + 1);
            if (folder_entries.count(folder)) continue;
            // Starts before the closing backslash, so that the one found ends the parent's path.
            const size_t parent_end = folder.find_last_of('\\', folder.size() - 2);
            const std::string parent = parent_end == std::string::npos ? "" : folder.substr(0, parent_end + 1);
            folder_entries[folder] = 0;
            ++folder_entries[parent];
        }
        ++folder_entries[e.file.path];
    }
    // The 2 extra entries are the "." and ".." of a DOS folder.
    for (const auto& [folder, count] : folder_entries)
        bytes += in_clusters((count + 2) * directory_entry_size, cluster);
    return bytes;
}

}  // namespace tallyset
