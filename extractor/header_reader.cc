#include "extractor/header_reader.h"

namespace extractor {
namespace {

// Before every read into it: marker 0, method 0xFF, the 27 bytes from name
// to the end of unpacked_size 0xFF. A header cut short by the end of the
// file then fails the test (its packed_size reads negative, or its marker is
// 0), while the two bytes 1A 00 at the very end still read as the end marker.
void clear_header(uint8_t* header) {
    header[header_marker_at] = 0;
    for (uint16_t i = header_method_at; i < entry_header_size; ++i) header[i] = 0xFF;
}

HeaderResult result_for(const uint8_t* header) {
    return header[header_method_at] == method_end ? header_end_marker : header_entry;
}

}  // namespace

void reset_reader(ArchiveReader& reader) {
    for (uint16_t i = 0; i < extended_record_size; ++i) reader.record[i] = 0;
    // A run whose seek to the archive fails never gets to the first walk,
    // which is what sets these otherwise; the second walk reads them all the
    // same.
    reader.quiet = 0;
    reader.entry_limit = 0;
    reader.entry_counter = 0;
    reader.path_buffer[0] = 0;
    reader.path_too_long = 0;
}

uint8_t header_is_valid(const uint8_t* header) {
    if (header[header_marker_at] != entry_marker) return false;
    const uint8_t method = header[header_method_at];
    if (method > method_highest) return false;
    if (method == method_end) return true;
    const uint16_t packed_high = get16(header + header_packed_size_at + 2);
    const uint16_t unpacked_high = get16(header + header_unpacked_size_at + 2);
    return (packed_high & 0x8000) == 0 && unpacked_high <= unpacked_size_high_limit;
}

HeaderResult read_entry_header(ArchiveReader& reader, Report& report, uint16_t handle) {
    platform::Services& dos = report.services;
    uint8_t* header = reader.header;

    platform::Result32 here = dos.seek_file(handle, 0, platform::seek_cur);
    if (here.error) {
        report_dos_error(report, here.error);
        return header_end_of_file;
    }
    reader.scan_position = here.value + 1;
    clear_header(header);
    platform::Result got = dos.read_file(handle, platform::near_buffer(header), entry_header_size);
    if (got.error) {
        report_dos_error(report, got.error);
        return header_end_of_file;
    }
    if (header_is_valid(header)) return result_for(header);

    if (!reader.quiet) write_line(dos, text_bad_header);

    // Resynchronise: from the byte after the bad header's first byte, look
    // at every 0x1A for a header that passes the test.
    const uint32_t start = reader.scan_position;
    uint32_t at = start;  // position of the next byte to look at
    platform::Result32 moved = dos.seek_file(handle, static_cast<int32_t>(at), platform::seek_set);
    if (moved.error) {
        report_dos_error(report, moved.error);
        return header_end_of_file;
    }
    for (;;) {
        uint8_t byte = 0;  // filled by DOS through the address it is given
        got = dos.read_file(handle, platform::near_buffer(&byte), 1);
        if (got.error) {
            report_dos_error(report, got.error);
            return header_end_of_file;
        }
        if (got.value == 0) return header_end_of_file;
        ++at;
        if (byte != entry_marker) continue;

        reader.scan_position = at;
        clear_header(header);
        header[header_marker_at] = entry_marker;
        got = dos.read_file(handle, platform::near_buffer(header + 1), entry_header_size - 1);
        if (got.error) {
            report_dos_error(report, got.error);
            return header_end_of_file;
        }
        if (header_is_valid(header)) break;
        moved = dos.seek_file(handle, static_cast<int32_t>(at), platform::seek_set);
        if (moved.error) {
            report_dos_error(report, moved.error);
            return header_end_of_file;
        }
    }
    if (!reader.quiet) {
        write_text(dos, text_skipped);
        print_decimal(dos, reader.scan_position - start);
        write_line(dos, text_bytes);
    }
    return result_for(header);
}

}  // namespace extractor
