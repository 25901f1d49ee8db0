// The archive in a file as the tool sees it: its entries, its end marker
// and its extended records, found by walking the headers from the start of
// the archive, reading only the headers and records (the entries' data is
// passed over by seeking), so that a file of any size costs memory for its
// headers only.
//
// Two walks:
// - strict (list, test): a sound archive is laid out entry by entry; the
//   first fault ends the walk and is named with its offset.
// - as the extractor reads it (sfx): a damaged header is passed over by the
//   extractor's own forward scan for a header that passes its test, and each
//   stretch passed over is noted, so that the maker of a self-extracting
//   file can tell an archive that the extractor reads with warnings from
//   bytes in which it finds nothing at all.
// Both use the extractor's header test and record layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/archive.h"

namespace tallyset {

class InputFile;

struct WalkEntry {
    extractor::EntryHeader header;
    uint64_t header_at;
    uint64_t data_at;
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
    std::vector<WalkRecord> records;
    std::vector<std::string> damage;  // what the walk met, in file order; empty when sound
};

enum class WalkKind { strict, as_extractor };

// The walk of the archive in file (inside it, when it is a self-extracting
// file). False only on a read error, described in *error.
bool walk_archive(const InputFile& file, WalkKind kind, ArchiveWalk& walk, std::string* error);

}  // namespace tallyset
