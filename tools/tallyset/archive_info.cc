// `tallyset list FILE` and `tallyset test FILE`: what an archive or a
// self-extracting file holds, and whether every entry decodes to its CRC.
//
// Both walk the headers from the start of the archive (archive_offset in a
// self-extracting file made by `tallyset sfx`, else offset 0) the way a
// sound archive is laid out; unlike the extractor they do not resynchronise
// over damage but name the offset where it starts, since their job is to
// tell the publisher what is wrong. Text from the archive is shown with
// control bytes escaped, so no archive can drive the terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "extractor/archive.h"
#include "extractor/header_reader.h"
#include "packer/stream_decoder.h"
#include "platform/host/crc16_sliced.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/sfx_image.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using namespace extractor;

struct Entry {
    EntryHeader header;
    size_t data_at;
};

struct Record {
    ExtendedRecord record;
    size_t data_at;
};

struct Walk {
    size_t archive_at = 0;
    bool self_extracting = false;
    std::vector<Entry> entries;
    std::vector<Record> records;
    std::string damage;  // empty when the layout is sound
};

Walk walk(const std::vector<uint8_t>& file) {
    Walk w;
    if (auto at = archive_offset_of(file)) {
        w.archive_at = *at;
        w.self_extracting = true;
    }
    size_t pos = w.archive_at;
    for (;;) {
        if (file.size() - pos >= end_marker_size && file[pos] == entry_marker && file[pos + 1] == method_end) {
            pos += end_marker_size;
            break;
        }
        if (file.size() - pos < entry_header_size || !header_is_valid(file.data() + pos)) {
            w.damage = pos == file.size() ? "no end marker" : "damaged entry header at offset " + std::to_string(pos);
            return w;
        }
        Entry e{parse_entry_header(file.data() + pos), pos + entry_header_size};
        if (e.header.packed_size > file.size() - e.data_at) {
            w.damage = std::string("entry ") + e.header.name + " runs past the end of the file";
            return w;
        }
        w.entries.push_back(e);
        pos = e.data_at + e.header.packed_size;
    }
    while (file.size() - pos >= extended_record_size) {
        const ExtendedRecord r = parse_extended_record(file.data() + pos);
        if (r.marker != record_marker) {
            w.damage = "damaged extended record at offset " + std::to_string(pos);
            return w;
        }
        if (r.type == record_end) break;
        if (r.length > file.size() - pos - extended_record_size) {
            w.damage = "extended record at offset " + std::to_string(pos) + " runs past the end of the file";
            return w;
        }
        w.records.push_back({r, pos + extended_record_size});
        pos += extended_record_size + r.length;
    }
    return w;
}

enum { help };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
};

bool open_walk(const CommandArguments& args, const char* name, const char* usage,
               std::vector<uint8_t>& file, Walk& w, int& code) {
    std::vector<std::string> files;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        if (a.id == help) {
            std::fputs(usage, stdout);
            code = 0;
            return false;
        }
        files.push_back(a.value);
    }
    code = 2;
    if (!reader.error().empty()) {
        usage_error(name, reader.error(), usage);
        return false;
    }
    if (files.size() != 1) {
        usage_error(name, files.empty() ? "no file given" : "more than one file given", usage);
        return false;
    }
    if (!read_file(files[0], file)) {
        std::fprintf(stderr, "tallyset %s: cannot read %s\n", name, files[0].c_str());
        code = 1;
        return false;
    }
    w = walk(file);
    return true;
}

std::string stamp(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

const char list_usage[] =
    "usage: tallyset list FILE\n\n"
    "Lists the entries of an archive or self-extracting file (name, method,\n"
    "packed and unpacked size, date and time, CRC-16) and its comments and\n"
    "stored paths.\n";

}  // namespace

int run_list(const CommandArguments& args) {
    std::vector<uint8_t> file;
    Walk w;
    int code = 0;
    if (!open_walk(args, "list", list_usage, file, w, code)) return code;
    if (w.self_extracting) std::printf("self-extracting file, archive at offset %zu\n", w.archive_at);
    std::printf("%-12s %6s %10s %10s  %-19s  %s\n", "name", "method", "packed", "unpacked", "date and time", "crc");
    for (const Entry& e : w.entries) {
        const EntryHeader& h = e.header;
        std::printf("%-12s %6u %10u %10u  %s  %04X\n",
                    shown(reinterpret_cast<const uint8_t*>(h.name), std::strlen(h.name)).c_str(), h.method,
                    h.packed_size, h.unpacked_size, stamp(h.date, h.time).c_str(), h.crc);
    }
    std::printf("%zu entries\n", w.entries.size());
    for (const Record& r : w.records) {
        const std::string whose = r.record.entry == 0 ? std::string("archive") : "entry " + std::to_string(r.record.entry);
        const std::string text = shown(file.data() + r.data_at, r.record.length);
        if (r.record.type == record_comment) std::printf("comment (%s): %s\n", whose.c_str(), text.c_str());
        else if (r.record.type == record_path) std::printf("path (%s): %s\n", whose.c_str(), text.c_str());
        else std::printf("record of type %u (%s), %u bytes\n", r.record.type, whose.c_str(), r.record.length);
    }
    if (!w.damage.empty()) {
        std::printf("damage: %s\n", w.damage.c_str());
        return 1;
    }
    return 0;
}

namespace {

const char test_usage[] =
    "usage: tallyset test FILE\n\n"
    "Decodes every entry of an archive or self-extracting file in memory and\n"
    "checks its CRC-16 and size. Exits with 1 when anything is damaged.\n";

}  // namespace

int run_test(const CommandArguments& args) {
    std::vector<uint8_t> file;
    Walk w;
    int code = 0;
    if (!open_walk(args, "test", test_usage, file, w, code)) return code;
    int damaged = 0;
    for (const Entry& e : w.entries) {
        const EntryHeader& h = e.header;
        const std::string name = shown(reinterpret_cast<const uint8_t*>(h.name), std::strlen(h.name));
        const uint8_t* data = file.data() + e.data_at;
        std::vector<uint8_t> out;
        if (h.method == method_stored) {
            out.assign(data, data + h.packed_size);
        } else if (decoders::decoder_for(h.method)) {
            out = packer::expand_stream(h.method, data, h.packed_size,
                                        (size_t{unpacked_size_high_limit} + 1) << 16).bytes;
        } else {
            std::printf("%s: method %u, not checked\n", name.c_str(), h.method);
            continue;
        }
        const uint16_t crc = platform::host::crc16_host(0, out.data(), out.size());
        if (crc != h.crc) {
            std::printf("%s: CRC mismatch (%04X, header %04X)\n", name.c_str(), crc, h.crc);
            ++damaged;
        } else if (out.size() != h.unpacked_size) {
            std::printf("%s: %zu bytes, header says %u\n", name.c_str(), out.size(), h.unpacked_size);
            ++damaged;
        } else {
            std::printf("%s: OK\n", name.c_str());
        }
    }
    if (!w.damage.empty()) {
        std::printf("damage: %s\n", w.damage.c_str());
        ++damaged;
    }
    std::printf("%zu entries, %d damaged\n", w.entries.size(), damaged);
    return damaged ? 1 : 0;
}

}  // namespace tallyset
