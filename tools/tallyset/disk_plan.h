// The plan of a distribution disk set: the disk formats, which entries go
// on which disk, what each disk's self-extractor is called and what
// INSTALL's settings must say so that it runs them, and the room the
// product needs on the target drive.
//
// Owns: the floppy formats' room (as DOS's FORMAT and mtools' mformat lay
// them out), the layout (entries in the product's order, a disk filled
// before the next is begun; an entry never spans disks, since the archive
// format has no such entry), the naming rules, the check that INSTALL's
// command for each disk runs that disk's self-extractor as DOS finds
// programs, and the space computation. Reads and writes no file.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "packer/entry_packer.h"

namespace tallyset {

struct DiskFormat {
    std::string name;          // "360k", or "100000 bytes"
    uint32_t image_kb = 0;     // mformat's -f; 0: no floppy format (a folder only)
    uint32_t cluster = 1;      // bytes a file's size is rounded up to
    uint64_t clusters = 0;     // the data area, in clusters
    uint64_t room() const { return cluster * clusters; }
};

// 360k, 720k, 1.2m, 1.44m (any case), or a number of bytes that the
// disk's files may take in all, each counted as it is; nothing otherwise.
std::optional<DiskFormat> disk_format(const std::string& text);

// Bytes a file of size bytes takes in clusters of cluster bytes.
uint64_t in_clusters(uint64_t size, uint64_t cluster);

// Sizes of the programs as they go on the disks.
struct ProgramSizes {
    uint64_t installer;  // INSTALL.COM
    uint64_t extractor;  // the bare self-extractor program
};

struct PlannedDisk {
    std::vector<const packer::PackedEntry*> entries;
    uint64_t archive = 0;  // bytes of its archive
    uint64_t used = 0;     // bytes its files take on the disk, in clusters
};

// Lays the entries out over disks of the format, disk 1 also holding
// INSTALL.COM. Nothing, with the reason in *error, when the programs leave
// no room or an entry does not fit on an empty disk (named with the sizes).
std::optional<std::vector<PlannedDisk>> plan_disks(const std::vector<packer::PackedEntry>& entries,
                                                   const DiskFormat& format, const ProgramSizes& programs,
                                                   std::string* error);

// What the disks' self-extractors are called and what INSTALL's
// archive_name must be so that its command for each disk runs them.
struct DiskNames {
    std::vector<std::string> files;  // per disk: the self-extractor's file name
    std::string archive_name;
    bool one_drive = false;  // the self-extractors share one name: the disks are changed in one drive
};

// The names for disks self-extractors named from stem (an 8.3 base name
// without extension): a flat product's single disk stem.EXE, its disks
// stem1.EXE, stem2.EXE ... (archive_name stem, INSTALL appending the
// number); a product with folders, which needs the extractor's /P that
// INSTALL does not give, stem.EXE with archive_name "stem.EXE /P" for one
// disk, and for several stem.EXE on every disk with archive_name "stem /P",
// where the number INSTALL appends falls into the switch word.
DiskNames disk_names(const std::string& stem, size_t disks, bool folders);

// A name as DOS takes it: its drive and folders dropped, upper-cased,
// the part before the first dot cut to 8 characters, the extension behind
// it to 3 ("SCRIBX.EXE1" is SCRIBX.EXE, "SCRIBTEK12.EXE" SCRIBTEK.EXE).
std::string dos_cut(const std::string& word);

// The file DOS runs for a command typed at its prompt on a disk that
// holds files (DOS names): the program word up to a blank or "/", as
// dos_cut takes it; a name without
// an extension is looked for as .COM, then .EXE, then .BAT. Empty when
// none of those is on the disk.
std::string program_run(const std::string& command, const std::vector<std::string>& files);

// Whether INSTALL's command for each disk (source drive A:, archive_name,
// and with several disks the disk number appended) runs that disk's
// self-extractor, and, where they are to share one folder, only that one.
// Nothing when they do; else the reason.
std::optional<std::string> names_problem(const DiskNames& names, const std::string& installer_name);

// The bytes the installed product takes on a target drive with clusters
// of cluster bytes: each file in whole clusters (an empty one in none),
// and each folder made, the target included, its directory entries
// ("." and ".." among them) of 32 bytes each in whole clusters.
uint64_t installed_size(const std::vector<packer::PackedEntry>& entries, uint64_t cluster);

}  // namespace tallyset
