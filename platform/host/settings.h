// The host settings of a DOS program: environment variables read once at
// start, which shape the machine the program sees.
//
//   TALLYSET_DRIVES="A=/media/disk1;C=/home/me/dosc"
//       Drive letters and their host folders (letters in either case,
//       entries separated by ";"); a letter named more than once holds a
//       set of disks (drives.h). Unset: C: is the current host folder.
//       When no drive holds the program's own file, its folder becomes the
//       first free letter from A: on. The final map is written back into
//       TALLYSET_DRIVES, so programs started from this one see the same.
//   TALLYSET_FREE_SPACE="C=400000;D=0"
//       Free bytes that function 36h reports for a drive instead of the host
//       folder's free space, spelled exactly in its 16-bit fields where that
//       is possible (disk_free_terms in host_services.h), else rounded down.
//   TALLYSET_NOT_READY="B" (letters, any number: "AB")
//       Drives that are not ready: 36h and every file call on them raise a
//       critical error (the program's handler, else the system's question).
//   TALLYSET_DISK_FULL="C=100000"
//       Bytes that writes in this process may add to files on a drive (bytes
//       written over existing ones add nothing); beyond that, writes are
//       short, as on a full disk, and 36h reports at most what is left.
//   TALLYSET_DOS_VERSION=2.11 (major.minor; default 5.0). Below 3, no
//       program path is stored behind the environment, as under DOS 2.
//   TALLYSET_MEMORY=4540 (16 to 65535)
//       Paragraphs (16 bytes) of the program's memory block at start: its PSP
//       and all the free conventional memory, which DOS gives to a program
//       (more than fits below 640 KiB is cut to what fits). The
//       self-extractor shrinks its block to 1,024 paragraphs and allocates
//       its 2,514-paragraph state block, so its largest free block is then
//       this number less 3,540: 4540 gives 1,000, 4417 gives 877.
//       Default: everything up to 640 KiB, about 590 KiB.
//   TALLYSET_COMSPEC=VALUE
//       COMSPEC of a program started without a DOS environment from its
//       parent (default: the kit's interpreter); set but empty: no COMSPEC.
//   TALLYSET_PROGRAM_PATH, TALLYSET_DOS_ENVIRONMENT
//       Set by a parent program of the kit for its child (host_main.cc).
//
// Guarantees: a malformed setting is reported as a warning text and has no
// effect; nothing else is read from the environment.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace platform::host {

struct HostSettings {
    std::optional<std::string> drives;                     // TALLYSET_DRIVES
    std::array<std::optional<uint64_t>, 26> free_space{};  // TALLYSET_FREE_SPACE, bytes
    std::array<bool, 26> not_ready{};                      // TALLYSET_NOT_READY
    std::array<std::optional<uint64_t>, 26> disk_full{};   // TALLYSET_DISK_FULL, bytes
    DosVersion dos_version{5, 0};                          // TALLYSET_DOS_VERSION
    std::optional<uint32_t> memory;                        // TALLYSET_MEMORY, paragraphs
    std::optional<std::string> comspec;                    // TALLYSET_COMSPEC (may be empty)
    std::optional<std::string> program_path;               // TALLYSET_PROGRAM_PATH
    std::optional<std::string> dos_environment;            // TALLYSET_DOS_ENVIRONMENT

    // Reads the settings from the process environment; each malformed one is
    // left at its default and described in warnings.
    static HostSettings from_environment(std::vector<std::string>& warnings);

    // Reads "X=number;Y=number" into per-drive values. Gives false on a
    // malformed text, leaving out unchanged.
    static bool parse_drive_numbers(const std::string& text,
                                    std::array<std::optional<uint64_t>, 26>& out);
    // Reads drive letters ("B", "AB", "a;b"). Gives false on a malformed text.
    static bool parse_drive_letters(const std::string& text, std::array<bool, 26>& out);
    // Reads "major.minor" (minor of one or two digits: "2.11", "5.0", "6").
    static bool parse_version(const std::string& text, DosVersion& out);
};

// Names of the variables, for the programs that set them for a child.
inline constexpr const char* setting_drives = "TALLYSET_DRIVES";
inline constexpr const char* setting_free_space = "TALLYSET_FREE_SPACE";
inline constexpr const char* setting_not_ready = "TALLYSET_NOT_READY";
inline constexpr const char* setting_disk_full = "TALLYSET_DISK_FULL";
inline constexpr const char* setting_dos_version = "TALLYSET_DOS_VERSION";
inline constexpr const char* setting_memory = "TALLYSET_MEMORY";
inline constexpr const char* setting_comspec = "TALLYSET_COMSPEC";
inline constexpr const char* setting_program_path = "TALLYSET_PROGRAM_PATH";
inline constexpr const char* setting_dos_environment = "TALLYSET_DOS_ENVIRONMENT";

// The byte that separates the DOS environment strings in TALLYSET_DOS_ENVIRONMENT.
inline constexpr char dos_environment_separator = '\x1f';

}  // namespace platform::host
