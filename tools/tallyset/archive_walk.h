// The archive in a file as the tool sees it: its entries, its end marker
// and its extended records, found by walking the headers from the start of
// the archive, reading only the headers and records (the entries' data is
// passed over by seeking), so that a file of any size costs memory for its
// headers only.
//
// Two walks:
// - strict (list, test): a sound archive is laid out entry by entry; the
//   first fault ends the walk and is named with its offset.
// - as the extractor reads it (sfx, extract): a damaged entry header or
//   extended record is passed over by the extractor's own forward scan for
//   one that passes its test, each stretch passed over is noted, and an
//   entry or record cut off by the end of the file is still taken, as the
//   extractor takes it. The maker of a self-extracting file can so tell an
//   archive that the extractor reads with warnings from bytes in which it
//   finds nothing at all, and `extract` extracts what the extractor would.
// Both use the extractor's header test, record test and record layout, and
// number the entries as the extractor does: in the order the walk accepts
// their headers, which is how extended records name them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive.h"

namespace tallyset {

class InputFile;

struct WalkEntry {
    extractor::EntryHeader header;
    uint64_t header_at;
    uint64_t data_at;
    // Its comment and path records (indices into ArchiveWalk::records), in
    // file order.
    std::vector<size_t> records;
};

struct WalkRecord {
    extractor::ExtendedRecord record;
    uint64_t record_at;
    uint64_t data_at;
};

struct ArchiveWalk {
    uint64_t archive_at = 0;        // where the first header is read
    bool self_extracting = false;   // the file is a program made by `tallyset sfx`
    std::vector<WalkEntry> entries;
    bool end_marker = false;        // the entries ended at an end marker
    std::vector<WalkRecord> records;   // every record taken, in file order
    std::vector<size_t> archive_records;  // the archive's own comments (entry 0)
    std::vector<std::string> damage;  // what the walk met, in file order; empty when sound
};

enum class WalkKind { strict, as_extractor };

// The walk of the archive in file (inside it, when it is a self-extracting
// file). False only on a read error, described in *error.
bool walk_archive(const InputFile& file, WalkKind kind, ArchiveWalk& walk, std::string* error);

// The record's data block by block (the part of it that lies within the
// file), at most limit bytes of it.
bool read_record_data(const InputFile& file, const WalkRecord& r, uint64_t limit,
                      const std::function<void(const uint8_t* bytes, size_t size)>& take, std::string* error);

// A comment record's text on standard output as lines indented by two
// spaces (text.h's CommentLines).
bool print_comment(const InputFile& file, const WalkRecord& r, std::string* error);

// The stored path that the extractor joins under /P: that of the entry's
// last path record, up to a NUL, at most 79 bytes; too_long when one of its
// path records held more than the 79 bytes it keeps.
struct StoredPath {
    bool given = false;  // the entry has a path record
    std::string text;
    bool too_long = false;
};
bool stored_path_of(const InputFile& file, const ArchiveWalk& walk, const WalkEntry& entry, StoredPath& out,
                    std::string* error);

// Whether the extractor extracts the entry as it stands, by its own rules,
// and if not, why: a method it passes over, a name that could leave the
// target directory or name a device, or that DOS does not take, so that
// the file cannot be created; or (under /P, when path is given) a stored
// path that could leave, that is longer than it keeps, or that holds a
// name DOS does not take, so that its folder cannot be made.
enum class Refusal {
    none,
    unsupported_method,
    unsafe_name,
    unsafe_path,
    path_too_long,
    not_dos_name,
    path_not_dos_name,
};
Refusal refusal_of(const extractor::EntryHeader& header, const StoredPath* path);

// The elements of an output path (a stored path and a name joined) as DOS
// takes it apart and names them: "\" and "/" separate, empty elements and
// "." are passed over, each element is upper-cased (a to z) and cut to
// 8.3. Nothing when an element is no name DOS takes, which is then in *bad.
std::optional<std::vector<std::string>> dos_elements(const std::string& joined, std::string* bad);

}  // namespace tallyset
