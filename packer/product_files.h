// The files of a product as an archive will hold them: from the files and
// folders a publisher names to a list of entries with DOS names, stored
// paths, dates and sizes, in an order that does not depend on the host.
//
// Owns: the walk (a folder's files in byte order of their host names, then
// its subfolders in the same order, each in turn; symbolic links followed,
// a folder that contains itself refused), the checks that every file can
// become an entry as it stands (an 8.3 name free in its folder, a path of
// 8.3 folder names within 79 bytes, a date from 1980 to 2107, a size an
// entry can hold, a regular file), and the renaming to unique 8.3 names
// when asked. Reads no file's bytes.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace packer {

struct ProductFile {
    std::string host_path;  // where the bytes are read from
    std::string name;       // DOS 8.3 name, upper case
    std::string path;       // stored path ("DOCS\SUB\"); empty: none
    std::string comment;    // shown before the entry is extracted; empty: none
    uint16_t date = 0;      // DOS date word
    uint16_t time = 0;      // DOS time word
    uint64_t size = 0;      // as the host gave it when listed
    uint64_t device = 0;    // the host file's identity
    uint64_t inode = 0;
};

struct ProductOptions {
    // Store each file's folder: below a folder named, relative to it; for a
    // file named, the relative folder it was named with.
    bool paths = false;
    // Give names that are not 8.3 names, or that another file (or folder)
    // of the same stored folder already has, a unique 8.3 name instead of
    // refusing them.
    bool rename = false;
};

struct Renaming {
    std::string host_path;  // a file or folder
    std::string stored;     // what the archive calls it ("DOCS\LONGFI~1.TXT")
};

struct ProductListing {
    std::vector<ProductFile> files;
    std::vector<Renaming> renamed;            // in the order of the walk
    std::vector<std::string> empty_folders;   // which an archive of files cannot keep
};

// The largest file an entry holds (unpacked_size's high 16 bits at most 458)
// and the most entries one archive can number in its records.
constexpr uint64_t max_entry_size = (uint64_t{458} << 16) | 0xFFFF;
constexpr size_t max_entries = 0xFFFE;
// A stored path's bytes at most.
constexpr size_t max_stored_path = 79;

// Nothing, with the reason naming the file, when a file cannot be packed.
std::optional<ProductListing> list_product(const std::vector<std::string>& inputs, const ProductOptions& options,
                                           std::string* error);

// Whether the files can stand in one archive together: names and paths
// valid, no two files of one stored path and name, not too many. Nothing
// when they can, else the reason.
std::optional<std::string> archive_conflict(const std::vector<const ProductFile*>& files);

}  // namespace packer
