#include "tools/tallyset/archive_walk.h"

#include <cstring>

#include "extractor/header_reader.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/sfx_image.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using namespace extractor;

// Reads through one block kept in memory, so that the byte-by-byte scan
// over damage costs one read per block, not one per byte.
class BlockReader {
public:
    explicit BlockReader(const InputFile& file) : file_(file), block_(65536) {}

    // Up to size bytes at offset (fewer where the file ends) into out.
    bool read(uint64_t offset, uint8_t* out, size_t size, size_t* got, std::string* error) {
        if (offset >= block_at_ && offset + size <= block_at_ + block_size_) {
            std::memcpy(out, block_.data() + (offset - block_at_), size);
            *got = size;
            return true;
        }
        return file_.read_at(offset, out, size, got, error);
    }

    // The first byte equal to value at or behind offset; file size when none.
    bool find(uint64_t offset, uint8_t value, uint64_t* found, std::string* error) {
        for (;;) {
            if (offset < block_at_ || offset >= block_at_ + block_size_) {
                if (offset >= file_.size()) {
                    *found = file_.size();
                    return true;
                }
                block_at_ = offset;
                if (!file_.read_at(offset, block_.data(), block_.size(), &block_size_, error)) return false;
                if (block_size_ == 0) {
                    *found = file_.size();
                    return true;
                }
            }
            const size_t from = static_cast<size_t>(offset - block_at_);
            const void* hit = std::memchr(block_.data() + from, value, block_size_ - from);
            if (hit != nullptr) {
                *found = block_at_ + static_cast<size_t>(static_cast<const uint8_t*>(hit) - block_.data());
                return true;
            }
            offset = block_at_ + block_size_;
        }
    }

private:
    const InputFile& file_;
    std::vector<uint8_t> block_;
    uint64_t block_at_ = 0;
    size_t block_size_ = 0;
};

// A header as the extractor's reader sees it at offset: the buffer is
// cleared first (marker 0, the rest 0xFF), so a header cut off by the end
// of the file fails the test while 1A 00 at the very end is still the end
// marker. With the marker given, only the 28 bytes behind it are read.
bool header_at(BlockReader& in, uint64_t offset, bool marker_given, uint8_t* h, std::string* error) {
    h[0] = marker_given ? entry_marker : 0;
    std::memset(h + 1, 0xFF, entry_header_size - 1);
    const size_t skip = marker_given ? 1 : 0;
    size_t got = 0;
    return in.read(offset + skip, h + skip, entry_header_size - skip, &got, error);
}

std::string name_of(const EntryHeader& h) {
    return shown(reinterpret_cast<const uint8_t*>(h.name), std::strlen(h.name));
}

}  // namespace

bool walk_archive(const InputFile& file, WalkKind kind, ArchiveWalk& w, std::string* error) {
    w = ArchiveWalk{};
    if (const std::optional<uint32_t> at = archive_offset_of(bytes_of(file))) {
        w.archive_at = *at;
        w.self_extracting = true;
    }
    BlockReader in(file);
    const uint64_t size = file.size();
    uint8_t h[entry_header_size];
    uint64_t pos = w.archive_at;
    for (;;) {
        if (!header_at(in, pos, false, h, error)) return false;
        uint64_t found = pos;
        if (!header_is_valid(h)) {
            if (kind == WalkKind::strict) {
                w.damage.push_back(pos >= size ? "no end marker"
                                               : "damaged entry header at offset " + std::to_string(pos));
                return true;
            }
            // The extractor's forward scan: each 0x1A behind the bad
            // header's first byte, until one opens a header that passes.
            bool valid = false;
            for (uint64_t from = pos + 1; !valid;) {
                if (!in.find(from, entry_marker, &found, error)) return false;
                if (found >= size) break;
                if (!header_at(in, found, true, h, error)) return false;
                valid = header_is_valid(h) != 0;
                from = found + 1;
            }
            if (!valid) {
                w.damage.push_back(pos >= size ? "no end marker"
                                               : "bad entry header at offset " + std::to_string(pos) +
                                                     "; the extractor finds no header behind it");
                return true;
            }
            w.damage.push_back("bad entry header at offset " + std::to_string(pos) + "; the extractor skips " +
                               std::to_string(found - pos) + " bytes");
        }
        if (h[header_method_at] == method_end) {
            w.end_marker = true;
            pos = found + end_marker_size;
            break;
        }
        const WalkEntry e{parse_entry_header(h), found, found + entry_header_size};
        if (e.header.packed_size > size - std::min(size, e.data_at)) {
            // The extractor still takes it (and finds its data short).
            if (kind == WalkKind::as_extractor) w.entries.push_back(e);
            w.damage.push_back("entry " + name_of(e.header) + " runs past the end of the file");
            return true;
        }
        w.entries.push_back(e);
        pos = e.data_at + e.header.packed_size;
    }
    // The extended area, read strictly forwards as the extractor does.
    uint16_t due = 0;  // the lowest entry whose records are still taken
    while (size - pos >= extended_record_size) {
        uint8_t r[extended_record_size];
        size_t got = 0;
        if (!in.read(pos, r, sizeof r, &got, error)) return false;
        const WalkRecord record{parse_extended_record(r), pos, pos + extended_record_size};
        const ExtendedRecord& x = record.record;
        if (x.marker != record_marker) {
            w.damage.push_back("damaged extended record at offset " + std::to_string(pos));
            return true;
        }
        if (x.type == record_end) break;
        if (x.length > size - record.data_at) {
            w.damage.push_back("extended record at offset " + std::to_string(pos) +
                               " runs past the end of the file");
            return true;
        }
        if (x.type == record_comment || x.type == record_path) {
            // Taken only while the entries count up to it: one that comes
            // late is never taken, and holds back every record behind it.
            if (x.entry < due) {
                w.damage.push_back("extended record at offset " + std::to_string(pos) + " (entry " +
                                   std::to_string(x.entry) + ") comes after those of entry " +
                                   std::to_string(due) + "; the extractor takes no record from there on");
                return true;
            }
            if (x.entry > w.entries.size()) {
                w.damage.push_back("extended record at offset " + std::to_string(pos) + " belongs to entry " +
                                   std::to_string(x.entry) + ", but the archive holds " +
                                   std::to_string(w.entries.size()) + " entries");
                return true;
            }
            due = x.entry;
        }
        w.records.push_back(record);
        pos = record.data_at + x.length;
    }
    return true;
}

}  // namespace tallyset
