// Reading the archive's records: entry headers, tested and, when damaged,
// found again by a forward scan; and (extended_records.h) the records behind
// the end marker.
//
// Owns: the header buffer, the record buffer, scan_position (shared by both
// readers), the quiet flag, entry_counter and path_buffer.
//
// Guarantees of read_entry_header:
// - entry: the header buffer holds a valid header with method 1 to 11 and
//   the handle stands on the entry's first data byte;
// - end_marker / end_of_file: nothing more to read ("end"); a read failure
//   has been reported (exit_status 7) and gives end_of_file.
// Damage is passed over with "Warning!  Encountered bad archive header!" and
// "Skipped N bytes." unless quiet is set; a failed read is never quiet.
//
// Relies on: the handle's position being where the header should start.
#pragma once

#include <stdint.h>

#include "extractor/archive.h"
#include "extractor/messages.h"
#include "platform/services.h"

namespace extractor {

constexpr uint16_t path_buffer_size = 80;  // 79 characters and the NUL
constexpr uint16_t max_stored_path = path_buffer_size - 1;

struct ArchiveReader {
    uint8_t header[entry_header_size];
    uint8_t record[extended_record_size];
    uint32_t scan_position;  // first byte of the record read last, plus one
    uint8_t quiet;
    uint16_t entry_counter;  // the entry whose extended records are due
    // Highest entry number a record found by resynchronisation may carry:
    // the entries the first walk counted.
    uint16_t entry_limit;
    uint16_t record_handle;
    char path_buffer[path_buffer_size];
    uint8_t path_too_long;  // the path record held more than 79 bytes
};

enum HeaderResult : uint8_t {
    header_entry,
    header_end_marker,
    header_end_of_file,  // end of the file, or a read error already reported
};

// Empties the record state and path; entry_counter 0, quiet 0, entry_limit 0.
void reset_reader(ArchiveReader& reader);

uint8_t header_is_valid(const uint8_t* header);

HeaderResult read_entry_header(ArchiveReader& reader, Report& report, uint16_t handle);

}  // namespace extractor
