// Writing archives from files, for the publisher's tools: entries with their
// 29-byte headers (CRC-16 and DOS date and time taken from the files), the
// end marker, and the extended area with comments and stored paths.
//
// Owns: the archive layout on the writing side. Guarantees an archive that
// the extractor reads without a warning: every header valid, records in
// ascending order of entry, the closing bytes FE 00 at the end.
#pragma once

#include <stdint.h>
#include <time.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extractor/archive.h"

namespace packer {

// The largest file the format holds: unpacked_size's high 16 bits at most 458.
constexpr uint64_t largest_entry = (uint64_t{extractor::unpacked_size_high_limit} << 16) | 0xFFFF;

struct ArchiveMember {
    std::string name;           // DOS 8.3 name, upper case, no path
    std::vector<uint8_t> data;  // the file's bytes
    uint16_t date = 0;          // DOS date word
    uint16_t time = 0;          // DOS time word
    uint8_t method = 2;         // 2 stored, 10 or 11 compressed
    std::string comment;        // shown before the entry is extracted; empty: none
    std::string path;           // stored path ("DOCS\"); empty: no path record
};

struct ArchiveContents {
    std::string comment;  // the archive comment, shown before "Continue?"; empty: none
    std::vector<ArchiveMember> members;
};

// CRC-16 of the unpacked data, as every header stores it.
uint16_t archive_crc16(const std::vector<uint8_t>& data);

// DOS date and time words of a host time, in local time; 2-second
// resolution (seconds rounded down). Times before 1980 give 1980-01-01
// 00:00:00, times after 2107 give 2107-12-31 23:59:58.
void dos_date_time(time_t t, uint16_t& date, uint16_t& time);

// The DOS name for a host file name: upper-cased (a to z only) when it is a
// valid 8.3 name, else nothing.
std::optional<std::string> dos_file_name(const std::string& host_name);

// The archive's bytes, or nothing with the reason (a name that is not 8.3,
// two members of one name, a file too large, a method without an encoder).
std::optional<std::vector<uint8_t>> write_archive(const ArchiveContents& contents, std::string* error);

// The same archive made member by member, for a writer that sends each
// entry on before the next member is read, so that one member's data is in
// memory at a time. The bytes of every call, in order, are what
// write_archive gives for the same members.
class ArchiveWriter {
public:
    // The member's entry (header and data), or nothing with the reason.
    std::optional<std::vector<uint8_t>> entry(const ArchiveMember& member, std::string* error);
    // The end marker and the extended area: the archive comment, then each
    // entry's comment and path.
    std::optional<std::vector<uint8_t>> closing(const std::string& comment, std::string* error);

private:
    struct Records {
        std::string comment, path;
    };
    std::set<std::string> names_;
    std::vector<Records> records_;
};

}  // namespace packer
