/*
 * Turns the headers and extended records of an archive into a table of entries, records and
 * offsets without decoding any data. walk_archive goes from header to header up to the end marker
 * and then through the extended records, noting faults in the damage list; its return value only
 * tells whether the file could be read. A strict walk stops at the first fault, while the other
 * kind searches on as the extractor would. The later functions use the results of a walk to read a
 * record's data, find an entry's stored path and decide whether the extractor would refuse the
 * entry.
 */
#include "tools/tallyset/archive_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoders/decoder.h"
#include "extractor/extended_records.h"
#include "extractor/header_reader.h"
#include "extractor/safe_names.h"
#include "platform/host/drives.h"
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
    // The file is held by reference and must outlive the reader. The block is empty until find()
    // fills it.
    explicit BlockReader(const InputFile& file) : file_(file), block_(65536) {}

    // Up to size bytes at offset (fewer where the file ends) into out.
    bool read(uint64_t offset, uint8_t* out, size_t size, size_t* got, std::string* error) {
        // Only a range that lies wholly within the block is copied from it. Anything else goes to
        // the file and leaves the block alone, so a header read across the block's edge does not
        // disturb the scan.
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
                // An empty read counts as the end of the file; without this the loop would ask for
                // the same offset for ever.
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
            // No match up to the end of the block: the next offset lies just outside it, which
            // makes the next turn load a new one. A full block at offset 100 is followed by one at
            // 65636.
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
    // The count read is not looked at: bytes the file cannot deliver keep their filling, and
    // header_is_valid judges the result.
    return in.read(offset + skip, h + skip, entry_header_size - skip, &got, error);
}

std::string name_of(const EntryHeader& h) { return archive_text(h.name); }

// The extractor reads its own file with 32-bit positions.
uint32_t position_limit(uint64_t size) { return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu)); }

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
        // pos stays where a header was expected and found becomes where one really starts, so the
        // message can give both: from 500 to 530 the extractor skips 30 bytes.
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
                // After a false marker the search moves on by a single byte, since a real header
                // may start within the bytes just tested.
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
        const WalkEntry e{parse_entry_header(h), found, found + entry_header_size, {}};
        // The packed size is compared with what is left of the file. min makes that 0 when the
        // data would start beyond the end, where the unsigned subtraction would otherwise wrap
        // round.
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
    // Fewer bytes than one record end the walk without a damage note, so an archive that stops
    // right behind its end marker is complete.
    while (size - std::min(size, pos) >= extended_record_size) {
        uint8_t r[extended_record_size];
        size_t got = 0;
        if (!in.read(pos, r, sizeof r, &got, error)) return false;
        WalkRecord record{parse_extended_record(r), pos, pos + extended_record_size};
        if (record.record.marker != record_marker) {
            if (kind == WalkKind::strict) {
                w.damage.push_back("damaged extended record at offset " + std::to_string(pos));
                return true;
            }
            // The extractor's search: each 0xFE behind the bad record's
            // first byte, until one opens a record it takes.
            bool taken = false;
            for (uint64_t from = pos + 1; !taken;) {
                uint64_t found = 0;
                if (!in.find(from, record_marker, &found, error)) return false;
                if (size - std::min(size, found) < extended_record_size) break;
                if (!in.read(found, r, sizeof r, &got, error)) return false;
                const ExtendedRecord candidate = parse_extended_record(r);
                // The candidate is judged with the lowest entry number still allowed and the
                // number of entries, capped to the 16 bits the check takes.
                taken = record_candidate_ok(candidate, position_limit(found), position_limit(size), due,
                                            static_cast<uint16_t>(std::min<size_t>(w.entries.size(), 0xFFFF))) != 0;
                // record is replaced only by a candidate that was taken, and pos stays on the bad
                // one for the message.
                if (taken) record = WalkRecord{candidate, found, found + extended_record_size};
                from = found + 1;
            }
            if (!taken) {
                w.damage.push_back("bad extended record at offset " + std::to_string(pos) +
                                   "; the extractor finds no record behind it");
                return true;
            }
            w.damage.push_back("bad extended record at offset " + std::to_string(pos) + "; the extractor skips " +
                               std::to_string(record.record_at - pos) + " bytes");
        }
        const ExtendedRecord& x = record.record;
        if (x.type == record_end) break;
        // The whole record header lies within the file, so data_at is at most size and the
        // subtraction cannot wrap.
        const bool cut = x.length > size - record.data_at;
        if (cut && kind == WalkKind::strict) {
            w.damage.push_back("extended record at offset " + std::to_string(record.record_at) +
                               " runs past the end of the file");
            return true;
        }
        // Records of other types are kept in the list for display, but they belong to no entry and
        // are free of the order rule.
        const bool taken = x.type == record_comment || x.type == record_path;
        if (taken) {
            // Taken only while the entries count up to it: one that comes
            // late is never taken, and holds back every record behind it.
            if (x.entry < due) {
                w.damage.push_back("extended record at offset " + std::to_string(record.record_at) + " (entry " +
                                   std::to_string(x.entry) + ") comes after those of entry " +
                                   std::to_string(due) + "; the extractor takes no record from there on");
                return true;
            }
            // Entries count from 1, so a number equal to the size is the last one. This has to be
            // checked before the number is used as an index below.
            if (x.entry > w.entries.size()) {
                w.damage.push_back("extended record at offset " + std::to_string(record.record_at) +
                                   " belongs to entry " + std::to_string(x.entry) + ", but the archive holds " +
                                   std::to_string(w.entries.size()) + " entries");
                return true;
            }
            // Entry numbers may repeat or skip but not fall: 0, 1, 1, 3 are all taken, and a 2
            // after that ends the walk.
            due = x.entry;
            (x.entry == 0 ? w.archive_records : w.entries[x.entry - 1].records).push_back(w.records.size());
        }
        // Must follow the lines above, which noted the current size of the list as the index of
        // this record.
        w.records.push_back(record);
        if (cut) {
            // The extractor takes what the file still holds of it, and finds
            // nothing behind it.
            w.damage.push_back("extended record at offset " + std::to_string(record.record_at) +
                               " runs past the end of the file");
            return true;
        }
        pos = record.data_at + x.length;
    }
    return true;
}

bool read_record_data(const InputFile& file, const WalkRecord& r, uint64_t limit,
                      const std::function<void(const uint8_t* bytes, size_t size)>& take, std::string* error) {
    // The block is no larger than a small limit needs, and never empty, so that a limit of 0 is
    // harmless.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(65536, std::max<uint64_t>(limit, 1))));
    const uint64_t length = std::min<uint64_t>(r.record.length, limit);
    for (uint64_t done = 0; done < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        size_t got = 0;
        if (!file.read_at(r.data_at + done, block.data(), want, &got, error)) return false;
        // Where the file ends early, the data so far has been handed over and the result is still
        // true; false is kept for read errors. A record of 150000 bytes normally arrives as 65536,
        // 65536 and 18928.
        if (got == 0) break;
        take(block.data(), got);
        done += got;
    }
    return true;
}

bool print_comment(const InputFile& file, const WalkRecord& r, std::string* error) {
    CommentLines lines("  ");
    const bool ok = read_record_data(
        file, r, UINT64_MAX, [&](const uint8_t* bytes, size_t size) { std::fputs(lines.add(bytes, size).c_str(), stdout); },
        error);
    // The line state is kept across blocks, so finish() comes after the last one. It runs after a
    // failed read too, so that what was read is still shown.
    std::fputs(lines.finish().c_str(), stdout);
    return ok;
}

bool stored_path_of(const InputFile& file, const ArchiveWalk& walk, const WalkEntry& entry, StoredPath& out,
                    std::string* error) {
    out = StoredPath{};
    for (size_t i : entry.records) {
        const WalkRecord& r = walk.records[i];
        if (r.record.type != record_path) continue;
        out.given = true;
        // Where an entry has several path records, the text of the last one counts. too_long, once
        // set, stays set.
        out.text.clear();
        // The length of the record decides, even when a NUL would end the path earlier. At most
        // max_stored_path bytes are read in any case.
        if (r.record.length > max_stored_path) out.too_long = true;
        if (!read_record_data(file, r, max_stored_path,
                              [&](const uint8_t* bytes, size_t size) { out.text.append(bytes, bytes + size); },
                              error))
            return false;
        out.text = out.text.c_str();  // the extractor's path ends at a NUL
    }
    return true;
}

// The first rule broken gives the answer, so the order matters. The method comes first because
// callers treat it apart, and the length comes before the other path checks because a long path
// was read only in part. Without a path only the method and the name are judged.
Refusal refusal_of(const EntryHeader& h, const StoredPath* path) {
    if (h.method != method_stored && decoders::decoder_for(h.method) == nullptr) return Refusal::unsupported_method;
    if (path != nullptr && path->too_long) return Refusal::path_too_long;
    if (!entry_name_is_safe(h.name) || !joined_path_is_safe("", h.name)) return Refusal::unsafe_name;
    // The name has already passed alone, so a failure here is the fault of the path. The two DOS
    // name checks below are paired in the same way.
    if (path != nullptr && !joined_path_is_safe(path->text.c_str(), h.name)) return Refusal::unsafe_path;
    std::string bad;
    if (!dos_elements(h.name, &bad)) return Refusal::not_dos_name;
    if (path != nullptr && !dos_elements(path->text + h.name, &bad)) return Refusal::path_not_dos_name;
    return Refusal::none;
}

std::optional<std::vector<std::string>> dos_elements(const std::string& joined, std::string* bad) {
    std::vector<std::string> out;
    size_t from = 0;
    // The loop runs one step past the last character so that the final element is closed too:
    // SUB\DEEP.TXT gives SUB at 3 and DEEP.TXT at 12.
    for (size_t i = 0; i <= joined.size(); ++i) {
        if (i < joined.size() && joined[i] != '\\' && joined[i] != '/') continue;
        const std::string element = joined.substr(from, i - from);
        from = i + 1;
        // Doubled separators and single dots name nothing and are dropped: A//./B gives A and B.
        // Two dots are not dropped but go on to dos_element.
        if (element.empty() || element == ".") continue;
        const std::optional<std::string> dos = platform::host::dos_element(element);
        if (!dos) {
            *bad = element;
            return std::nullopt;
        }
        out.push_back(*dos);
    }
    return out;
}

}  // namespace tallyset
