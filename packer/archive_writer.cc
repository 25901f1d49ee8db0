/*
 * Serialises an archive front to back into a ByteSink: a header and packed data for each entry,
 * then the end marker and an extended area of comment and path records. Both write_archive
 * overloads go through put_header and put_end, so a streamed archive and one built in memory share
 * one layout. Records refer to entries by position, so they are gathered in the order the entries
 * are written. The size functions repeat the same arithmetic without touching packed data, and
 * must change together with the layout.
 */
#include "packer/archive_writer.h"

#include "extractor/archive.h"
#include "packer/encoders.h"
#include "platform/host/crc16_sliced.h"

namespace packer {
namespace {

// The low word goes first: 0x00012345 is stored as the word 0x2345, then 0x0001.
void put32(uint8_t* p, uint32_t v) {
    extractor::put16(p, static_cast<uint16_t>(v));
    extractor::put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Callers fill this by position, and date, time and crc share a type, so a swapped order would
// still compile. The name is only borrowed for the call.
struct HeaderFields {
    const std::string& name;
    uint8_t method;
    uint32_t packed_size;
    uint16_t date, time, crc;
    uint32_t unpacked_size;
};

void put_header(ByteSink& out, const HeaderFields& f) {
    // Zeroed first, so the name's unused tail and any byte not set below are written as 0.
    uint8_t h[extractor::entry_header_size] = {};
    h[extractor::header_marker_at] = extractor::entry_marker;
    h[extractor::header_method_at] = f.method;
    // Stops one byte short of the field, which keeps a closing zero; a longer name would be cut
    // here without an error.
    for (size_t i = 0; i < f.name.size() && i < extractor::name_field_size - 1; ++i)
        h[extractor::header_name_at + i] = static_cast<uint8_t>(f.name[i]);
    put32(h + extractor::header_packed_size_at, f.packed_size);
    extractor::put16(h + extractor::header_date_at, f.date);
    extractor::put16(h + extractor::header_time_at, f.time);
    extractor::put16(h + extractor::header_crc_at, f.crc);
    put32(h + extractor::header_unpacked_size_at, f.unpacked_size);
    out.put(h, sizeof h);
}

// The stored length counts the data alone, not the record's own header. The array starts
// uninitialised, so the puts must cover all of it.
void put_record(ByteSink& out, uint8_t type, uint16_t entry, const std::string& data) {
    uint8_t r[extractor::extended_record_size];
    r[extractor::record_marker_at] = extractor::record_marker;
    r[extractor::record_type_at] = type;
    extractor::put16(r + extractor::record_entry_at, entry);
    put32(r + extractor::record_length_at, static_cast<uint32_t>(data.size()));
    out.put(r, sizeof r);
    out.put(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The records of one entry.
struct EntryRecords {
    // Borrowed strings: their owners must stay alive until put_end returns.
    const std::string& comment;
    const std::string& path;
};

// The end marker and the extended area behind it.
void put_end(ByteSink& out, const std::string& comment, const std::vector<EntryRecords>& entries) {
    const uint8_t end[extractor::end_marker_size] = {extractor::entry_marker, extractor::method_end};
    out.put(end, sizeof end);
    if (!comment.empty()) put_record(out, extractor::record_comment, 0, comment);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Numbering starts at 1 because 0 marks the archive's own comment.
        const uint16_t entry = static_cast<uint16_t>(i + 1);
        if (!entries[i].comment.empty()) put_record(out, extractor::record_comment, entry, entries[i].comment);
        if (!entries[i].path.empty()) put_record(out, extractor::record_path, entry, entries[i].path);
    }
    // Written even when no record precedes it.
    const uint8_t closing[2] = {extractor::record_marker, extractor::record_end};
    out.put(closing, sizeof closing);
}

}  // namespace

std::optional<std::string> comment_conflict(const std::string& comment) {
    if (comment.find('\0') != std::string::npos) return std::string("a comment cannot hold a NUL byte");
    return std::nullopt;
}

uint64_t archive_bytes(const std::string& comment) {
    // Runs the real put_end against a counter, with no entries, so this size follows the layout by
    // itself; entry records are counted in entry_bytes.
    CountingSink count;
    put_end(count, comment, {});
    return count.count();
}

uint64_t entry_bytes(const PackedEntry& entry) {
    // Mirrors put_end, which skips empty strings: a 5-byte comment costs the record header plus 5,
    // an empty one nothing.
    auto record = [](const std::string& data) {
        return data.empty() ? 0 : extractor::extended_record_size + uint64_t{data.size()};
    };
    return extractor::entry_header_size + uint64_t{entry.packed_size} + record(entry.file.comment) +
           record(entry.file.path);
}

uint64_t archive_size(const std::string& comment, const std::vector<const PackedEntry*>& entries) {
    uint64_t size = archive_bytes(comment);
    for (const PackedEntry* e : entries) size += entry_bytes(*e);
    return size;
}

bool write_archive(ByteSink& out, const std::string& comment, const std::vector<const PackedEntry*>& entries,
                   std::string* error) {
    std::vector<const ProductFile*> files;
    for (const PackedEntry* e : entries) files.push_back(&e->file);
    std::optional<std::string> conflict = archive_conflict(files);
    // The first conflict found is the one reported; later checks are skipped.
    if (!conflict) conflict = comment_conflict(comment);
    // The extractor finds entries and records by 32-bit positions, and a
    // DOS file holds no more.
    if (const uint64_t size = archive_size(comment, entries); !conflict && size > max_archive_size)
        conflict = "the archive would be " + std::to_string(size) + " bytes; a DOS file holds at most " +
                   std::to_string(max_archive_size);
    // Nothing has reached out yet, so a refusal leaves the sink untouched.
    if (conflict) {
        if (error) *error = *conflict;
        return false;
    }
    // A sink reports failure by throwing. By then out may hold part of an archive, so false does
    // not mean that nothing was written.
    try {
        std::vector<EntryRecords> records;
        for (const PackedEntry* e : entries) {
            put_header(out, {e->file.name, e->method, e->packed_size, e->file.date, e->file.time, e->crc,
                             e->unpacked_size});
            // The header ahead of this data has already stated packed_size, so the copy must
            // deliver exactly that many bytes.
            e->data.copy_to(out);
            records.push_back({e->file.comment, e->file.path});
        }
        put_end(out, comment, records);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

uint16_t archive_crc16(const std::vector<uint8_t>& data) { return platform::host::crc16_sliced(0, data.data(), data.size()); }

std::optional<std::vector<uint8_t>> write_archive(const ArchiveContents& contents, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Sized once and never grown, because views keeps pointers to the elements.
    std::vector<ProductFile> files(contents.members.size());
    std::vector<const ProductFile*> views;
    for (size_t i = 0; i < files.size(); ++i) {
        const ArchiveMember& m = contents.members[i];
        files[i].name = m.name;
        files[i].path = m.path;
        files[i].comment = m.comment;
        files[i].size = m.data.size();
        views.push_back(&files[i]);
    }
    if (std::optional<std::string> conflict = archive_conflict(views)) return fail(*conflict);
    if (std::optional<std::string> conflict = comment_conflict(contents.comment)) return fail(*conflict);
    std::vector<uint8_t> out;
    VectorSink sink(out);
    std::vector<EntryRecords> records;
    for (const ArchiveMember& m : contents.members) {
        std::vector<uint8_t> packed;
        const Encoder* encoder = encoder_for(m.method);
        if (m.method == extractor::method_stored) {
            packed = m.data;
        } else if (encoder) {
            packed = encoder->encode(m.data.data(), m.data.size());
        } else {
            // Earlier members may already be in out, but it is local and dropped here, so the
            // caller gets no partial archive.
            return fail("method " + std::to_string(m.method) + " cannot be written");
        }
        // The CRC covers the unpacked bytes, whatever the method.
        put_header(sink, {m.name, m.method, static_cast<uint32_t>(packed.size()), m.date, m.time,
                          archive_crc16(m.data), static_cast<uint32_t>(m.data.size())});
        sink.put(packed.data(), packed.size());
        // Refers to strings in contents, which outlive the loop, unlike packed.
        records.push_back({m.comment, m.path});
    }
    put_end(sink, contents.comment, records);
    return out;
}

}  // namespace packer
