// `tallyset list FILE` and `tallyset test FILE`: what an archive or a
// self-extracting file holds, and whether the extractor would extract every
// entry as it stands.
//
// Both walk the headers from the start of the archive (archive_offset in a
// self-extracting file made by `tallyset sfx`, else offset 0) the way a
// sound archive is laid out; unlike the extractor they do not resynchronise
// over damage but name the offset where it starts, since their job is to
// tell the publisher what is wrong (archive_walk.h). An entry is sound only
// where the extractor takes it: a name or stored path that its safety rules
// refuse is damage here too. Text from the archive is shown with control
// bytes escaped, so no archive can drive the terminal. Only headers,
// records and one entry at a time are held in memory.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "extractor/archive.h"
#include "extractor/header_reader.h"
#include "extractor/safe_names.h"
#include "packer/stream_decoder.h"
#include "platform/host/crc16_sliced.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using namespace extractor;

enum { help };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
};

struct Opened {
    std::optional<InputFile> file;
    ArchiveWalk walk;
};

// The one file operand, opened and walked; else the exit code in *code.
std::optional<Opened> open_walk(const CommandArguments& args, const char* name, const char* usage, int* code) {
    std::vector<std::string> files;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        if (a.id == help) {
            std::fputs(usage, stdout);
            *code = 0;
            return std::nullopt;
        }
        files.push_back(a.value);
    }
    *code = 2;
    if (!reader.error().empty()) {
        usage_error(name, reader.error(), usage);
        return std::nullopt;
    }
    if (files.size() != 1) {
        usage_error(name, files.empty() ? "no file given" : "more than one file given", usage);
        return std::nullopt;
    }
    *code = 1;
    std::string error;
    Opened o;
    o.file = InputFile::open(files[0], &error);
    if (!o.file || !walk_archive(*o.file, WalkKind::strict, o.walk, &error)) {
        std::fprintf(stderr, "tallyset %s: %s\n", name, error.c_str());
        return std::nullopt;
    }
    return o;
}

// The methods the extractor extracts; it passes over the rest.
bool extracted(uint8_t method) { return method == method_stored || decoders::decoder_for(method) != nullptr; }

std::string name_of(const EntryHeader& h) {
    return shown(reinterpret_cast<const uint8_t*>(h.name), std::strlen(h.name));
}

// The record's data (at most limit bytes of it).
bool record_data(const InputFile& file, const WalkRecord& r, size_t limit, std::string& out, std::string* error) {
    out.resize(std::min<size_t>(r.record.length, limit));
    size_t got = 0;
    if (!file.read_at(r.data_at, reinterpret_cast<uint8_t*>(out.data()), out.size(), &got, error)) return false;
    out.resize(got);
    return true;
}

// Why the extractor would not extract entry n (1-based) as the archive
// stands, by its own rules; empty when it would. Its stored path counts
// only under /P, so a bad one is told as such.
bool refusal(const Opened& o, size_t n, std::string& why, std::string* error) {
    const EntryHeader& h = o.walk.entries[n - 1].header;
    why.clear();
    if (!extracted(h.method)) return true;
    if (!entry_name_is_safe(h.name) || !joined_path_is_safe("", h.name)) {
        why = "unsafe name; the extractor does not extract it";
        return true;
    }
    for (const WalkRecord& r : o.walk.records) {
        if (r.record.entry != n || r.record.type != record_path) continue;
        if (r.record.length > max_stored_path) {
            why = "stored path longer than " + std::to_string(max_stored_path) +
                  " bytes; the extractor does not extract it with /P";
            return true;
        }
        std::string path;
        if (!record_data(*o.file, r, max_stored_path, path, error)) return false;
        path = path.c_str();  // the extractor's path ends at a NUL
        if (!joined_path_is_safe(path.c_str(), h.name))
            why = "unsafe stored path " + shown(path) + "; the extractor does not extract it with /P";
    }
    return true;
}

std::string stamp(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// Comments are shown whole, however long; read in blocks.
bool print_record_text(const InputFile& file, const WalkRecord& r, std::string* error) {
    std::vector<uint8_t> block(65536);
    for (uint64_t done = 0; done < r.record.length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), r.record.length - done));
        size_t got = 0;
        if (!file.read_at(r.data_at + done, block.data(), want, &got, error)) return false;
        if (got == 0) break;
        std::fputs(shown(block.data(), got).c_str(), stdout);
        done += got;
    }
    return true;
}

const char list_usage[] =
    "usage: tallyset list FILE\n\n"
    "Lists the entries of an archive or self-extracting file (name, method,\n"
    "packed and unpacked size, date and time, CRC-16) and its comments and\n"
    "stored paths. Exits with 1 when the archive is damaged or holds an entry\n"
    "that the extractor would refuse.\n";

}  // namespace

int run_list(const CommandArguments& args) {
    int code = 0;
    std::optional<Opened> o = open_walk(args, "list", list_usage, &code);
    if (!o) return code;
    const ArchiveWalk& w = o->walk;
    std::string error;
    if (w.self_extracting)
        std::printf("self-extracting file, archive at offset %llu\n", static_cast<unsigned long long>(w.archive_at));
    std::printf("%-12s %6s %10s %10s  %-19s  %s\n", "name", "method", "packed", "unpacked", "date and time", "crc");
    for (const WalkEntry& e : w.entries) {
        const EntryHeader& h = e.header;
        std::printf("%-12s %6u %10u %10u  %s  %04X\n", name_of(h).c_str(), h.method, h.packed_size,
                    h.unpacked_size, stamp(h.date, h.time).c_str(), h.crc);
    }
    std::printf("%zu entries\n", w.entries.size());
    for (const WalkRecord& r : w.records) {
        const std::string whose =
            r.record.entry == 0 ? std::string("archive") : "entry " + std::to_string(r.record.entry);
        if (r.record.type == record_comment || r.record.type == record_path) {
            std::printf("%s (%s): ", r.record.type == record_comment ? "comment" : "path", whose.c_str());
            if (!print_record_text(*o->file, r, &error)) break;
            std::printf("\n");
        } else {
            std::printf("record of type %u (%s), %u bytes\n", r.record.type, whose.c_str(), r.record.length);
        }
    }
    bool damaged = !w.damage.empty();
    for (size_t n = 1; n <= w.entries.size() && error.empty(); ++n) {
        std::string why;
        if (!refusal(*o, n, why, &error) || why.empty()) continue;
        std::printf("damage: entry %s: %s\n", name_of(w.entries[n - 1].header).c_str(), why.c_str());
        damaged = true;
    }
    if (!error.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tallyset list: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& d : w.damage) std::printf("damage: %s\n", d.c_str());
    return damaged ? 1 : 0;
}

namespace {

const char test_usage[] =
    "usage: tallyset test FILE\n\n"
    "Decodes every entry of an archive or self-extracting file in memory and\n"
    "checks its CRC-16 and size, and that the extractor would take its name\n"
    "and stored path. Exits with 1 when anything is damaged.\n";

// The largest output of an entry: unpacked_size's high 16 bits at most 458.
constexpr uint64_t entry_limit = (uint64_t{unpacked_size_high_limit} + 1) << 16;

struct Checked {
    uint16_t crc = 0;
    uint64_t size = 0;
};

// The CRC-16 and size of what the extractor would write for the entry.
bool check_entry(const InputFile& file, const WalkEntry& e, Checked& out, std::string* error) {
    const EntryHeader& h = e.header;
    if (h.method == method_stored) {
        std::vector<uint8_t> block(65024);
        for (uint64_t done = 0; done < h.packed_size;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), h.packed_size - done));
            size_t got = 0;
            if (!file.read_at(e.data_at + done, block.data(), want, &got, error)) return false;
            if (got == 0) break;
            out.crc = platform::host::crc16_host(out.crc, block.data(), got);
            out.size += got;
            done += got;
        }
        return true;
    }
    // The packed data read a block at a time and the output only passed
    // through, as the extractor reads and writes them; an entry that gives
    // more than any entry can be is damaged however it goes on. The walk
    // found all of the data within the file.
    const packer::DriveResult r = packer::feed_decoder(
        *decoders::decoder_for(h.method), h.packed_size,
        [&](size_t offset, uint8_t* bytes, size_t count) {
            size_t got = 0;
            return file.read_at(e.data_at + offset, bytes, count, &got, error) && got == count;
        },
        packer::plan_extractor(),
        [&](const uint8_t* bytes, size_t count) {
            out.crc = platform::host::crc16_host(out.crc, bytes, count);
            out.size += count;
            return out.size <= entry_limit;
        });
    if (r.read_failed && error->empty()) *error = "cannot read " + shown(file.path()) + ": it shrank while being read";
    return !r.read_failed;
}

}  // namespace

int run_test(const CommandArguments& args) {
    int code = 0;
    std::optional<Opened> o = open_walk(args, "test", test_usage, &code);
    if (!o) return code;
    const ArchiveWalk& w = o->walk;
    std::string error;
    int damaged = 0;
    for (size_t n = 1; n <= w.entries.size() && error.empty(); ++n) {
        const WalkEntry& e = w.entries[n - 1];
        const EntryHeader& h = e.header;
        const std::string name = name_of(h);
        if (!extracted(h.method)) {
            std::printf("%s: method %u, not checked\n", name.c_str(), h.method);
            continue;
        }
        Checked c;
        std::string why;
        if (!check_entry(*o->file, e, c, &error) || !refusal(*o, n, why, &error)) break;
        if (c.crc != h.crc) {
            std::printf("%s: CRC mismatch (%04X, header %04X)\n", name.c_str(), c.crc, h.crc);
            ++damaged;
        } else if (c.size != h.unpacked_size) {
            std::printf("%s: %llu bytes, header says %u\n", name.c_str(), static_cast<unsigned long long>(c.size),
                        h.unpacked_size);
            ++damaged;
        } else if (!why.empty()) {
            std::printf("%s: %s\n", name.c_str(), why.c_str());
            ++damaged;
        } else {
            std::printf("%s: OK\n", name.c_str());
        }
    }
    if (!error.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tallyset test: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& d : w.damage) {
        std::printf("damage: %s\n", d.c_str());
        ++damaged;
    }
    std::printf("%zu entries, %d damaged\n", w.entries.size(), damaged);
    return damaged ? 1 : 0;
}

}  // namespace tallyset
