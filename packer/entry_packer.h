// Packing the files of a product into archive entries, in parallel on all
// cores and from disk, so that memory holds a few buffers per thread and
// never a whole file: each file is read once into the spill (its bytes
// then stay the same whatever happens to the file), its candidate streams
// are made there, and the chosen one stays there until an archive is
// written from it (archive_writer.h). Entries are packed before any archive
// is written, so their sizes are known for planning (a disk set lays them
// out over disks).
//
// Owns: the choice of method per entry and the work's schedule.
// Guarantees: entries come back in the order of the files; every
// compressed entry has been decoded and found to give the file's bytes;
// each entry's bytes depend only on the file and the options, never on the
// number of threads or their timing; with `best`, the smallest of stored,
// method 10 and method 11 (stored when nothing is smaller than the file,
// method 11 before method 10 at the same size); a method 10 candidate that
// has grown past a finished one is given up, which cannot change the
// choice. Relies on: the encoders' streams being the same however their
// input is cut.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packer/method11_encoder.h"
#include "packer/product_files.h"
#include "packer/spill.h"

namespace packer {

enum class MethodChoice : uint8_t {
    best = 0,      // the smallest of the three
    stored = 2,
    method10 = 10,
    method11 = 11,
};

struct PackOptions {
    MethodChoice method = MethodChoice::best;
    int level = method11_default_level;  // method 11's, 1 to 9
    unsigned threads = 0;                // 0: one per core, at most max_default_threads
    std::string temporary_folder;        // for the spill; empty: the system's
};

// Each thread at work holds about 0.7 MB (a method 11 segment and its
// match finder, or a method 10 dictionary; 1.4 MB with the optimal parse's
// arrays), so that this many keep the packer within 64 MB on machines of
// many cores (bench/pack_notes.md).
constexpr unsigned max_default_threads = 32;

struct PackedEntry {
    ProductFile file;
    uint8_t method = 2;
    uint16_t crc = 0;  // of the bytes as read
    uint32_t unpacked_size = 0;
    uint32_t packed_size = 0;
    SpillStream data;  // packed_size bytes
};

struct PackedFiles {
    std::unique_ptr<Spill> spill;      // first, so that it outlives the entries' streams
    std::vector<PackedEntry> entries;  // one per file, in their order
};

struct PackProgress {
    size_t entries = 0;
    size_t entries_done = 0;
    uint64_t bytes = 0;       // of all files
    uint64_t bytes_done = 0;  // worked through, counting the entries at work in part
    uint64_t unpacked_done = 0, packed_done = 0;  // of the entries done
    std::string current;      // stored path and name of the first entry at work
};

using ProgressFn = std::function<void(const PackProgress&)>;

// Whether a method's stream decodes, by the decoder the extractor runs and
// fed as the extractor feeds it, to exactly original's bytes. pack_files
// checks every compressed entry so before it hands it out.
bool stream_restores(uint8_t method, const SpillStream& packed, const SpillStream& original);

// Calls progress on the calling thread, at most ten times a second and
// whenever an entry is done. Nothing, with the reason, on a failure (a file
// that cannot be read or changed while it was read, no room for the spill).
std::optional<PackedFiles> pack_files(const std::vector<ProductFile>& files, const PackOptions& options,
                                      const ProgressFn& progress, std::string* error);

}  // namespace packer
