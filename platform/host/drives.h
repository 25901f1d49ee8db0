// Drive letters over host folders: how a DOS path becomes a host path.
//
// Owns the map from drive letters to host folders (each kept as its real,
// symlink-free path) and the DOS view of the folders below them.
//
// A letter given several folders is a drive with a set of disks, as a
// floppy drive with the disks of a product: the folders are the disks, in
// the order given, and one of them is in the drive at a time (DosState, so
// that every program of the PC sees the same disk). A new machine has the
// first disk in; put_in_next_disks puts the next one in (after the last,
// the first again), which the PC does on CTRL-F4. A change sends the
// drive's current directory back to its root, as a new floppy does, and
// every program drops the folder views it keeps for the drive at its next
// look at it (the folders of the new disk are read afresh). Handles opened
// on a disk that is no longer in the drive are the DOS layer's affair
// (host_services.h).
//
// Guarantees:
// - A DOS path is taken apart as DOS does: an optional drive "X:", "\" and
//   "/" both separate, a path without a leading separator is relative to the
//   drive's current directory (DosState), "." stays, ".." goes up and never
//   above the drive's root (that gives error 3, path not found). Each element
//   is upper-cased (a to z only) and cut to 8.3 as DOS cuts it
//   ("LONGFILENAME.TEXT" is "LONGFILE.TEX").
// - Names are looked up without regard to case. Every host entry of a folder
//   gets exactly one DOS name: its own name upper-cased when that is a valid
//   8.3 name (non-ASCII characters through code page 437), otherwise an alias
//   in the style "LONGNA~1.TXT". When several host names claim one DOS name
//   (differing only in case), the host name that is already upper case wins,
//   else the smallest byte-wise; the others get aliases. Aliases are numbered
//   in byte-wise order of the host names, so a folder's listing is stable
//   while the folder does not change.
// - Nothing reachable through a drive lies outside its folder: every element
//   is resolved to its real path and a symbolic link whose target lies
//   outside the drive's folder (or does not exist) is invisible, as are
//   entries that are neither regular files nor directories (fifos, devices,
//   sockets). The host paths given out contain no symbolic links, so callers
//   open them with O_NOFOLLOW.
// - New names are created upper case.
//
// Cost: a folder is read once per process and its view kept right from then
// on (folder_views.h), so a lookup of one name costs the same whatever the
// folder holds; only listings with wildcards go through every entry.
//
// Relies on: the host's realpath, opendir and lstat; single-threaded use.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/dos_state.h"

namespace platform::host {

inline constexpr int dos_drive_count = DosState::drive_count;

// A directory entry as DOS sees it.
struct DirEntry {
    std::string name;       // DOS name, "NAME.EXT" or "NAME", upper case; "." and ".." too
    std::string host_name;  // the host file name it stands for (empty for "." and "..")
    uint8_t attributes;     // FileAttribute bits: attr_directory, attr_read_only, attr_archive
    uint32_t size;          // bytes; 0 for directories; FFFFFFFFh when larger
    uint16_t date;          // DOS date word of the modification time, local time
    uint16_t time;          // DOS time word, 2-second resolution
};

// A DOS path checked against the drives and current directories.
struct ResolvedPath {
    uint16_t error = 0;        // 0; 3 path not found; 15 invalid drive
    uint8_t drive = 0;         // 0 = A:
    uint8_t disk = 0;          // of a drive with a set, the disk it was resolved on
    std::string dos_path;      // canonical: "C:\DIR\FILE.EXT", "C:\" for a root
    std::string host_path;     // the host path of the last element; when it does not
                               // exist, the parent's host path joined with the
                               // element's DOS name (the name a create would make)
    bool exists = false;       // the last element exists (as a file or a directory)
    bool is_directory = false; // the last element is a directory (a root is one)
    bool is_root = false;      // the path names the drive's root itself
    std::string name;          // the last element's DOS name ("" for a root)
};

// The result of taking a DOS path apart without looking at the host.
struct CanonicalPath {
    uint16_t error = 0;  // 0; 3 path not found (bad element, ".." above the root); 15 invalid drive
    uint8_t drive = 0;
    std::vector<std::string> elements;  // the DOS names below the root
    std::string text() const;           // "C:\DIR\FILE.EXT"
};

class DriveMap {
public:
    // Maps a drive to a host folder, which must exist. Gives false when it
    // does not (or is no directory). The folder is kept as its real path.
    bool map(uint8_t drive, const std::string& host_folder);
    // The same, adding the folder as the drive's next disk.
    bool add_disk(uint8_t drive, const std::string& host_folder);
    void unmap(uint8_t drive);
    bool mapped(uint8_t drive) const;
    // The host folders of a drive's disks (real paths), in order; one for a
    // fixed disk, none when unmapped.
    const std::vector<std::string>& disks(uint8_t drive) const;
    // The host folder of the disk in the drive, empty when unmapped.
    const std::string& root(uint8_t drive, const DosState& state) const;
    // The first drive from A: on that is not mapped, or -1.
    int first_free_drive() const;

    // Reads a setting of the form "A=/media/disk1;C=/home/me/dosc" (letters in
    // either case, entries separated by ";"). A letter named more than once
    // gets a set of disks, in the order named ("A=d1;A=d2"); a letter the
    // setting names loses what it was mapped to before. Gives an error text,
    // or empty when every entry was mapped.
    std::string parse_setting(std::string_view setting);
    // The map in the form parse_setting reads.
    std::string setting() const;
    // A new machine's disks: how many each drive has, the first one in.
    void put_in_first_disks(DosState& state) const;

    // Takes a DOS path apart against the current drive and directories.
    // Does not look at the host folders (except that the drive must be mapped).
    CanonicalPath canonical(std::string_view dos_path, const DosState& state) const;
    // Resolves a DOS path to a host path: every element but the last must
    // exist as a directory (else error 3), the last may be missing.
    ResolvedPath resolve(std::string_view dos_path, const DosState& state) const;

    // The entries of the directory dos_directory that match the 8.3 pattern
    // (wildcards "?" and "*" as DOS reads them into a file control block) and
    // the attribute mask: hidden, system and directory entries only when the
    // mask has their bit; read-only and archive always. "." and ".." come
    // first in a directory other than a root, when the mask has attr_directory.
    // The rest are in byte-wise order of their DOS names.
    // Gives 0, 3 (directory missing) or 15.
    uint16_t list(std::string_view dos_directory, std::string_view pattern, uint8_t attributes,
                  const DosState& state, std::vector<DirEntry>& out) const;

    // The same for a DOS pattern path such as "C:\DIR\*.EXE" (a path ending in
    // a separator lists "*.*").
    uint16_t find(std::string_view dos_pattern, uint8_t attributes, const DosState& state,
                  std::vector<DirEntry>& out) const;

    // The DOS path of a host file or folder that lies inside a mapped drive and
    // whose every element has a DOS name (its own or an alias). When several
    // drives hold it, the one with the longest folder wins, then the lowest
    // letter. Of a set of disks only the one in the drive counts (the first
    // without a state).
    std::optional<std::string> dos_path_of(const std::string& host_path,
                                           const DosState* state = nullptr) const;

private:
    const std::string& disk_folder(uint8_t drive, const DosState* state) const;

    std::array<std::vector<std::string>, dos_drive_count> disks_;
    // The disk changes of each drive as this map last saw them (DosState).
    mutable std::array<uint16_t, dos_drive_count> changes_seen_{};
};

// CTRL-F4: every drive with a set of disks gets its next disk (after the
// last, the first again), its current directory goes back to the root.
// Gives false when no drive has a set.
bool put_in_next_disks(DosState& state);

// The DOS form of one path element: upper-cased (a to z only) and cut to 8.3.
// Gives nullopt when it holds a character DOS does not allow in names, or is
// empty. Wildcards are refused unless allow_wildcards.
std::optional<std::string> dos_element(std::string_view element, bool allow_wildcards = false);

// Whether a DOS name matches an 8.3 pattern with "?" and "*" in the way of a
// file control block ("*.*" matches everything, "*" only names without an
// extension, "A?.C" matches "AB.C" and "A.C").
bool dos_name_matches(std::string_view name, std::string_view pattern);

// The DOS date and time words of a host time (seconds since the epoch), in
// local time; years before 1980 give 1-Jan-1980 0:00:00, after 2107 the last
// moment of 2107.
void dos_time_from_host(int64_t seconds, uint16_t& date, uint16_t& time);
// The host time of DOS date and time words read as local time. Fields out of
// range are carried over as the C library normalises them.
int64_t host_time_from_dos(uint16_t date, uint16_t time);

}  // namespace platform::host
