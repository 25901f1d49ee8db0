// The extended area behind the end marker: comments and stored paths, handed
// out entry by entry while the second walk counts the entries.
//
// Owns: reading records on reader.record_handle strictly forwards, the
// resynchronisation after a bad record, showing comments (and asking
// "Continue?" after the archive comment), filling path_buffer.
//
// Guarantees:
// - read_extended_record leaves a record of type 1 or 2 in the record buffer
//   with record_handle on its first data byte, or gives 0 ("end") with
//   the buffer's entry set to no_more_records. Records of other types are
//   passed over by their length. Fewer than 8 bytes left end the area
//   silently.
// - After a bad record (marker not 0xFE) it warns, then scans forwards from
//   the byte after the bad record's first byte for a byte 0xFE whose record
//   passes record_candidate_ok; a candidate found is reported as "Skipped N
//   bytes." (N counted from the bad record's first byte to the candidate's
//   marker) and handled like any record. Without one the area ends at the end
//   of the file.
// - A path record keeps at most 79 bytes; a longer one sets path_too_long
//   and its remaining bytes are passed over, so the next record is read
//   directly behind the whole record's data.
//
// Relies on: the input block (at least 2 bytes) for comment text.
#pragma once

#include <stdint.h>

#include "extractor/header_reader.h"

namespace extractor {

// A record found by resynchronisation is taken when it cannot be told apart
// from a sound one: a type other than 0 (type 0 is only ever the closing
// FE 00 at the end), an entry from entry_counter up to entry_limit (records
// come in ascending order, and one for an earlier entry would only hold back
// every record behind it), and data that ends within the file.
uint8_t record_candidate_ok(const ExtendedRecord& candidate, uint32_t record_start,
                         uint32_t file_size, uint16_t entry_counter, uint16_t entry_limit);

uint8_t read_extended_record(ArchiveReader& reader, Report& report);

// Leaves the record buffer as read_extended_record does at the end: no
// record is due for any entry any more.
void end_extended_area(ArchiveReader& reader);

struct CommentRoom {
    platform::InputBlock block;
    uint16_t size;  // bytes in the block
};

// Handles every record due for entry_counter, then adds 1 to it. After the
// archive comment (entry 0) it asks "Continue?" unless skip_continue is set;
// the answer N ends the program with exit code 0.
void process_extended_records(ArchiveReader& reader, Report& report, CommentRoom room,
                              uint8_t skip_continue);

}  // namespace extractor
