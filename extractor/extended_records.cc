/*
 * Keeps one record of look-ahead in reader.record, so a record belonging to a later entry waits
 * there until the entry count reaches it. process_extended_records works off the waiting record,
 * then calls read_extended_record for the next one. That call depends on record_handle standing
 * directly behind the previous record's data. The end of the area and read or seek failures are
 * turned into an end record in the same buffer, which later calls find and leave alone. The buffer
 * must therefore be filled, by a read or by end_extended_area, before the first
 * process_extended_records.
 */
#include "extractor/extended_records.h"

namespace extractor {
namespace {

// Both fields matter: the type stops the loop in process_extended_records, and the entry number
// keeps the record from matching an ordinary counter. The 0 lets read_extended_record return this
// call directly.
uint8_t end_of_records(ArchiveReader& reader) {
    reader.record[record_type_at] = record_end;
    put16(reader.record + record_entry_at, no_more_records);
    return 0;
}

// Moves record_handle to an absolute position; positions from 2 GB on lie
// behind any file DOS can hold, so they end the area like its end does.
bool move_to(ArchiveReader& reader, Report& report, uint32_t position) {
    if (position & 0x80000000u) return false;
    platform::Result32 r =
        report.services.seek_file(reader.record_handle, static_cast<int32_t>(position), platform::seek_set);
    if (r.error) {
        report_dos_error(report, r.error);
        return false;
    }
    return true;
}

// Moves record_handle forward by count bytes from where it stands.
bool pass_over(ArchiveReader& reader, Report& report, uint32_t count) {
    platform::Result32 here = report.services.seek_file(reader.record_handle, 0, platform::seek_cur);
    if (here.error) {
        report_dos_error(report, here.error);
        return false;
    }
    const uint32_t next = here.value + count;
    // The sum is unsigned, so an overflow shows as a smaller value: 0xFFFFFFF0 + 0x20 gives 0x10,
    // which would otherwise seek backwards.
    return next >= here.value && move_to(reader, report, next);
}

// The search after a bad record. Gives true with a taken candidate in the
// record buffer and record_handle behind its 8 bytes.
bool resynchronise(ArchiveReader& reader, Report& report) {
    platform::Services& dos = report.services;
    const uint32_t start = reader.scan_position;
    // Seeking to the end yields the file size but also moves the handle, hence the move back to
    // the start position before scanning.
    platform::Result32 size = dos.seek_file(reader.record_handle, 0, platform::seek_end);
    if (size.error) {
        report_dos_error(report, size.error);
        return false;
    }
    uint32_t at = start;
    if (!move_to(reader, report, at)) return false;
    for (;;) {
        uint8_t byte = 0;  // filled by DOS through the address it is given
        platform::Result got = dos.read_file(reader.record_handle, platform::near_buffer(&byte), 1);
        if (got.error) {
            report_dos_error(report, got.error);
            return false;
        }
        if (got.value == 0) return false;
        ++at;
        if (byte != record_marker) continue;

        // One past the marker, the same convention read_extended_record uses, so its later
        // arithmetic holds for a candidate as well.
        reader.scan_position = at;
        reader.record[record_marker_at] = record_marker;
        got = dos.read_file(reader.record_handle, platform::near_buffer(reader.record + 1),
                            extended_record_size - 1);
        if (got.error) {
            report_dos_error(report, got.error);
            return false;
        }
        // Too few bytes for a whole record here means too few at any later position, so the search
        // can stop.
        if (got.value < extended_record_size - 1) return false;
        const ExtendedRecord candidate = parse_extended_record(reader.record);
        if (record_candidate_ok(candidate, at - 1, size.value, reader.entry_counter,
                                reader.entry_limit)) {
            write_text(dos, text_skipped);
            // Both values lie one past a record's first byte, so the ones cancel: a bad record at
            // 100 and a marker at 130 give 131 - 101 = 30.
            print_decimal(dos, reader.scan_position - start);
            write_line(dos, text_bytes);
            return true;
        }
        // Back to the byte behind the rejected marker, since the real marker may be among the 7
        // bytes just read.
        if (!move_to(reader, report, at)) return false;
    }
}

}  // namespace

void end_extended_area(ArchiveReader& reader) { end_of_records(reader); }

uint8_t record_candidate_ok(const ExtendedRecord& candidate, uint32_t record_start,
                         uint32_t file_size, uint16_t entry_counter, uint16_t entry_limit) {
    if (candidate.type == record_end) return false;
    if (candidate.entry < entry_counter || candidate.entry > entry_limit) return false;
    // Tested before the next line subtracts, which would otherwise wrap. In a file of 1,000 bytes
    // a record at 900 may carry at most 92 bytes of data.
    if (record_start > file_size || file_size - record_start < extended_record_size) return false;
    return candidate.length <= file_size - record_start - extended_record_size;
}

uint8_t read_extended_record(ArchiveReader& reader, Report& report) {
    platform::Services& dos = report.services;
    for (;;) {
        platform::Result32 here = dos.seek_file(reader.record_handle, 0, platform::seek_cur);
        if (here.error) {
            report_dos_error(report, here.error);
            return end_of_records(reader);
        }
        // Taken before the read moves the handle; it serves both as the start of a
        // resynchronisation and as the base for finding the data below.
        reader.scan_position = here.value + 1;
        platform::Result got =
            dos.read_file(reader.record_handle, platform::near_buffer(reader.record), extended_record_size);
        if (got.error) {
            report_dos_error(report, got.error);
            return end_of_records(reader);
        }
        // Fewer than 8 bytes: the closing FE 00, or an area cut short.
        if (got.value < extended_record_size) return end_of_records(reader);
        if (reader.record[record_marker_at] != record_marker) {
            write_line(dos, text_bad_header);
            if (!resynchronise(reader, report)) return end_of_records(reader);
        }
        const ExtendedRecord r = parse_extended_record(reader.record);
        if (r.type == record_end) return end_of_records(reader);
        if (r.type == record_comment || r.type == record_path) return true;
        // Any other type: pass over its data.
        const uint32_t data = reader.scan_position - 1 + extended_record_size;
        // A record at 100 has scan_position 101, so its data starts at 108; with a length of 20
        // the next record is at 128. A wrapped sum ends the area instead of looping backwards.
        const uint32_t next = data + r.length;
        if (next < data || !move_to(reader, report, next)) return end_of_records(reader);
    }
}

void process_extended_records(ArchiveReader& reader, Report& report, CommentRoom room,
                              uint8_t skip_continue) {
    platform::Services& dos = report.services;
    for (;;) {
        const ExtendedRecord r = parse_extended_record(reader.record);
        // A record for a later entry stays in the buffer, with the handle still on its data, for a
        // later call.
        if (r.entry != reader.entry_counter || r.type == record_end) break;

        if (r.type == record_comment) {
            uint32_t length = r.length;
            const uint16_t most = static_cast<uint16_t>(room.size - 1);  // room for the NUL
            for (;;) {
                // A comment longer than the block is shown in pieces: with a block of 1,024 bytes,
                // 2,500 bytes go out as 1,023, 1,023 and 454.
                const uint16_t portion = length >= most ? most : static_cast<uint16_t>(length);
                if (portion == 0) break;
                platform::Result got =
                    dos.read_file(reader.record_handle, platform::block_buffer(room.block), portion);
                if (got.error) {
                    report_dos_error(report, got.error);
                    // Counting goes on after a failure so that the counter stays in step with the
                    // entries. The old record remains in the buffer with a number now below the
                    // counter, so later calls pass it by.
                    ++reader.entry_counter;
                    return;
                }
                // The file ended inside the comment; without this exit the length would never
                // reach 0.
                if (got.value == 0) break;
                room.block[got.value] = 0;
                length -= got.value;
                write_block_text(dos, room.block);
            }
            write_crlf(dos);
            if (r.entry == 0 && !skip_continue) {
                write_text(dos, text_continue);
                if (!ask_yes_no(dos)) dos.exit(status_ok);
            }
        } else if (r.type == record_path) {
            const uint16_t keep = r.length > max_stored_path ? max_stored_path
                                                             : static_cast<uint16_t>(r.length);
            platform::Result got = dos.read_file(
                reader.record_handle, platform::near_buffer(reinterpret_cast<uint8_t*>(reader.path_buffer)), keep);
            if (got.error) {
                report_dos_error(report, got.error);
                ++reader.entry_counter;
                return;
            }
            reader.path_buffer[got.value] = 0;
            if (r.length > max_stored_path) {
                // Only 79 bytes fit; the entry is refused under /P, and the
                // next record is looked for behind the whole record's data.
                reader.path_too_long = 1;
                // Subtracts what was really read: a path of 200 bytes with 79 read leaves 121 to
                // pass over.
                if (!pass_over(reader, report, r.length - got.value)) {
                    end_of_records(reader);
                    // The end record just stored makes the loop break at its top, so the counter
                    // is still advanced below.
                    continue;
                }
            }
        }
        // The result can be ignored because the end shows in the buffer. Another record for the
        // same entry is handled in the next round, and a second path overwrites the first.
        read_extended_record(reader, report);
    }
    ++reader.entry_counter;
}

}  // namespace extractor
