#include "extractor/archive.h"

namespace extractor {

EntryHeader parse_entry_header(const uint8_t* bytes) {
    EntryHeader h{};
    h.marker = bytes[header_marker_at];
    h.method = bytes[header_method_at];
    // Bytes behind the stored NUL are undefined; a field with no NUL at all
    // still yields a terminated name.
    uint16_t i = 0;
    for (; i < name_field_size && bytes[header_name_at + i] != 0; ++i)
        h.name[i] = static_cast<char>(bytes[header_name_at + i]);
    h.name[i] = 0;
    h.packed_size = get32(bytes + header_packed_size_at);
    h.date = get16(bytes + header_date_at);
    h.time = get16(bytes + header_time_at);
    h.crc = get16(bytes + header_crc_at);
    h.unpacked_size = get32(bytes + header_unpacked_size_at);
    return h;
}

ExtendedRecord parse_extended_record(const uint8_t* bytes) {
    ExtendedRecord r{};
    r.marker = bytes[record_marker_at];
    r.type = bytes[record_type_at];
    r.entry = get16(bytes + record_entry_at);
    r.length = get32(bytes + record_length_at);
    return r;
}

}  // namespace extractor
