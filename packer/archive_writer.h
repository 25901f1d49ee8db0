// Writing archives, for the publisher's tools: entries with their 29-byte
// headers, the end marker, and the extended area with comments and stored
// paths.
//
// Owns: the archive layout on the writing side. Guarantees an archive that
// the extractor reads without a warning: every header valid, records in
// ascending order of entry, the closing bytes FE 00 at the end; and that
// archive_size tells its length before it is written.
#pragma once

#include <stdint.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "packer/byte_sink.h"
#include "packer/dos_names.h"
#include "packer/entry_packer.h"

namespace packer {

// The bytes write_archive gives for these entries: archive_bytes(comment)
// and each entry's entry_bytes, whatever the order (a disk set is planned
// by adding entries up).
uint64_t archive_size(const std::string& comment, const std::vector<const PackedEntry*>& entries);
uint64_t archive_bytes(const std::string& comment);  // end marker, comment, closing bytes
uint64_t entry_bytes(const PackedEntry& entry);       // header, data, its comment and path

constexpr uint64_t max_archive_size = 0xFFFFFFFF;

// Why the extractor could not show text as an archive comment (a NUL byte
// ends it), or nothing.
std::optional<std::string> comment_conflict(const std::string& comment);

// An archive of chosen entries (any of those pack_files gave, in any
// order; records are numbered by this order). False with the reason when
// they cannot stand together (archive_conflict), the archive would be
// larger than max_archive_size, or out fails.
bool write_archive(ByteSink& out, const std::string& comment, const std::vector<const PackedEntry*>& entries,
                   std::string* error);

// The same in memory, from files' bytes, for tests and benchmarks.
struct ArchiveMember {
    std::string name;           // DOS 8.3 name, upper case, no path
    std::vector<uint8_t> data;  // the file's bytes
    uint16_t date = 0;          // DOS date word
    uint16_t time = 0;          // DOS time word
    uint8_t method = 2;         // 2 stored, 10 or 11 compressed (method 11 at its smallest)
    std::string comment;        // shown before the entry is extracted; empty: none
    std::string path;           // stored path ("DOCS\"); empty: no path record
};

struct ArchiveContents {
    std::string comment;  // the archive comment, shown before "Continue?"; empty: none
    std::vector<ArchiveMember> members;
};

// CRC-16 of the unpacked data, as every header stores it.
uint16_t archive_crc16(const std::vector<uint8_t>& data);

// The archive's bytes, or nothing with the reason (a name that is not 8.3,
// two members of one name, a file too large, a method without an encoder).
std::optional<std::vector<uint8_t>> write_archive(const ArchiveContents& contents, std::string* error);

}  // namespace packer
