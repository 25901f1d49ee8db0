// `tallyset list FILE [--json]` and `tallyset test FILE`: what an archive or
// a self-extracting file holds, and whether the extractor would extract
// every entry as it stands.
//
// Both walk the headers from the start of the archive (archive_offset in a
// self-extracting file, else offset 0) the way a sound archive is laid out;
// unlike the extractor they do not resynchronise over damage but name the
// offset where it starts, since their job is to tell the publisher what is
// wrong (archive_walk.h). An entry is sound only where the extractor takes
// it: a name or stored path that its safety rules refuse is damage here
// too. Text from the archive is shown only through the code page 437 glyph
// table (text.h), so no archive can drive the terminal. Only headers,
// records and one entry at a time are held in memory.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive.h"
#include "extractor/header_reader.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/entry_data.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using namespace extractor;

// These ids link the option tables to the loop in open_walk. An argument with neither id is taken
// there as a file name.
enum { help, json_option };
constexpr Option list_options[] = {
    {help, "-h", "--help", nullptr},
    {json_option, nullptr, "--json", nullptr},
};
// There is no --json here, so run_test never sets Opened::json.
constexpr Option test_options[] = {
    {help, "-h", "--help", nullptr},
};

// The walk holds only headers and offsets. The data of entries and records is read from file when
// needed, so the two have to stay together as one result.
struct Opened {
    std::optional<InputFile> file;
    ArchiveWalk walk;
    bool json = false;
};

// The one file operand, opened and walked; else the exit code in *code.
std::optional<Opened> open_walk(const CommandArguments& args, const char* name, std::span<const Option> options,
                                const char* usage, int* code) {
    std::vector<std::string> files;
    bool json = false;
    OptionReader reader(args, options);
    // Help returns at once with code 0, whatever stands behind it. Otherwise all arguments are
    // read before anything is judged, so --json may stand before or after the file.
    for (Argument a; reader.next(a);) {
        if (a.id == help) {
            std::fputs(usage, stdout);
            *code = 0;
            return std::nullopt;
        }
        if (a.id == json_option) {
            json = true;
            continue;
        }
        files.push_back(a.value);
    }
    *code = 2;
    // The loop also ends when the reader meets a bad argument, so its error has to be looked at
    // before the files are counted. From here on the exit code is 2, for wrong usage, until the
    // arguments have passed.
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
    o.json = json;
    o.file = InputFile::open(files[0], &error);
    // A damaged archive is not a failure here: walk_archive returns true and leaves its findings
    // in walk.damage. Only a file that cannot be opened or read ends with the message and exit
    // code 1.
    if (!o.file || !walk_archive(*o.file, WalkKind::strict, o.walk, &error)) {
        std::fprintf(stderr, "tallyset %s: %s\n", name, error.c_str());
        return std::nullopt;
    }
    return o;
}

// Names come from the archive and may hold control bytes, so they are printed only in the form
// archive_text gives them.
std::string name_of(const EntryHeader& h) { return archive_text(h.name); }

// Why the extractor would not extract the entry as the archive stands, by
// its own rules; empty when it would. Its stored path counts only under
// /P, so a bad one is told as such.
std::string refusal_text(Refusal why, const StoredPath& path) {
    switch (why) {
        case Refusal::none: return "";
        case Refusal::unsupported_method: return "method not supported; the extractor passes it over";
        case Refusal::unsafe_name: return "unsafe name; the extractor does not extract it";
        case Refusal::unsafe_path:
            // The path is text from the archive as well, so it goes through archive_text before it
            // becomes part of a message.
            return "unsafe stored path " + archive_text(path.text) + "; the extractor does not extract it with /P";
        case Refusal::path_too_long:
            return "stored path longer than " + std::to_string(max_stored_path) +
                   " bytes; the extractor does not extract it with /P";
        case Refusal::not_dos_name: return "not a DOS name; the extractor cannot create it";
        case Refusal::path_not_dos_name:
            return "stored path " + archive_text(path.text) +
                   " holds a name DOS does not take; the extractor cannot create it with /P";
    }
    return "";
}

// The entry's refusal with its stored path taken into account; the
// method is told apart by the callers, which show it in their own way.
bool refusal(const Opened& o, const WalkEntry& e, Refusal& why, StoredPath& path, std::string* error) {
    // False means only that the file could not be read; a refusal is a normal result in why. The
    // path is always passed on, so the rules for /P are checked for every entry, with an empty
    // path where none is stored.
    if (!stored_path_of(*o.file, o.walk, e, path, error)) return false;
    why = refusal_of(e.header, &path);
    return true;
}

std::string stamp(uint16_t date, uint16_t time, char between) {
    char text[32];
    // The date word holds 7 bits of year from 1980, 4 of month and 5 of day; the time word holds 5
    // bits of hour, 6 of minute and 5 of seconds in steps of two. So 0x5A21 and 0x6C30 give
    // 2025-01-01 13:33:32. Nothing is checked here: a date word of 0 shows as 1980-00-00. Even the
    // largest fields need only 19 characters.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, between, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// The date and time words as ISO 8601 text, when they are a moment at all.
std::optional<std::string> iso_stamp(uint16_t date, uint16_t time) {
    const int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The years run from 1980 to 2107, so the century rule matters once: 2000 is a leap year, 2100
    // is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // The month is tested before it serves as an index into days; the order of these conditions
    // keeps the index between 0 and 11.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // The seconds field counts pairs, so 29 stands for 58 seconds, and 30 or 31 would give 60 or
    // 62.
    if ((time >> 11) > 23 || ((time >> 5) & 63) > 59 || (time & 31) > 29) return std::nullopt;
    return stamp(date, time, 'T');
}

// Packed size as a share of the unpacked size, "42.5%"; "-" for nothing.
std::string ratio(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return "-";
    // Counts in tenths of a percent, and adding half the divisor rounds to the nearest: 2 of 3
    // bytes gives (2000 + 1) / 3 = 667, shown as "66.7%". An entry that grew in packing shows more
    // than 100%.
    const uint64_t permille = (packed * 1000 + unpacked / 2) / unpacked;
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// ---- list as text -------------------------------------------------------

bool list_text(const Opened& o, bool& damaged, std::string* error) {
    const ArchiveWalk& w = o.walk;
    if (w.self_extracting)
        std::printf("self-extracting file, archive at offset %llu\n", static_cast<unsigned long long>(w.archive_at));
    std::printf("%-12s %6s %10s %10s %7s  %-19s  %s\n", "name", "method", "packed", "unpacked", "ratio",
                "date and time", "crc");
    // The sizes in the headers have 32 bits, but their sums can pass 4 GiB, so the totals have 64.
    uint64_t packed = 0, unpacked = 0;
    for (const WalkEntry& e : w.entries) {
        const EntryHeader& h = e.header;
        std::printf("%s%s %6u %10u %10u %7s  %s  %04X\n", name_of(h).c_str(),
                    std::string(12 - std::min<size_t>(12, std::strlen(h.name)), ' ').c_str(), h.method,
                    h.packed_size, h.unpacked_size, ratio(h.packed_size, h.unpacked_size).c_str(),
                    stamp(h.date, h.time, ' ').c_str(), h.crc);
        packed += h.packed_size;
        unpacked += h.unpacked_size;
    }
    std::printf("%zu entries: %llu packed, %llu unpacked, ratio %s\n", w.entries.size(),
                static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked),
                ratio(packed, unpacked).c_str());
    for (const WalkRecord& r : w.records) {
        // Entry number 0 means the archive itself; the entries count from 1.
        const std::string whose =
            r.record.entry == 0 ? std::string("archive") : "entry " + std::to_string(r.record.entry);
        if (r.record.type == record_comment) {
            std::printf("comment (%s):\n", whose.c_str());
            if (!print_comment(*o.file, r, error)) return false;
        } else if (r.record.type == record_path) {
            std::printf("path (%s): ", whose.c_str());
            // The path is printed block by block as it is read, without a limit, so its length
            // does not decide how much memory is used. It is shown even when it is too long or
            // refused; the damage lines further down say so.
            if (!read_record_data(*o.file, r, UINT64_MAX,
                                  [&](const uint8_t* bytes, size_t size) {
                                      std::fputs(archive_text(bytes, size).c_str(), stdout);
                                  },
                                  error))
                return false;
            std::printf("\n");
        } else {
            std::printf("record of type %u (%s), %u bytes\n", r.record.type, whose.c_str(), r.record.length);
        }
    }
    for (const WalkEntry& e : w.entries) {
        Refusal why;
        StoredPath path;
        if (!refusal(o, e, why, path, error)) return false;
        // An unsupported method is not counted as damage, and the method column has already shown
        // it.
        if (why == Refusal::none || why == Refusal::unsupported_method) continue;
        std::printf("damage: entry %s: %s\n", name_of(e.header).c_str(), refusal_text(why, path).c_str());
        damaged = true;
    }
    // These lines do not set damaged, because run_list has already set it from the same list.
    for (const std::string& d : w.damage) std::printf("damage: %s\n", d.c_str());
    return true;
}

// ---- list as JSON ---------------------------------------------------------

// Text of the tool's own (damage reports) as a JSON string's contents.
std::string json_tool_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            // Damage texts can hold names as archive_text shows them, with \xHH for some bytes, so
            // backslashes do occur here and must be doubled to stay valid JSON.
            out.push_back(c);
        } else if (static_cast<uint8_t>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(static_cast<uint8_t>(c)));
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The comments among records as one JSON string (each one as the
// extractor shows it, ended by CR LF where another follows), or null.
bool json_comments(const Opened& o, const std::vector<size_t>& records, std::string* error) {
    bool any = false;
    for (size_t i : records) {
        const WalkRecord& r = o.walk.records[i];
        if (r.record.type != record_comment) continue;
        // The first comment opens the string and each later one writes the escaped line end in
        // front of itself, so comments a and b become "a\r\nb". Without any comment no quote has
        // been opened and null is written at the end.
        std::fputs(any ? "\\r\\n" : "\"", stdout);
        any = true;
        if (!read_record_data(*o.file, r, UINT64_MAX,
                              [&](const uint8_t* bytes, size_t size) {
                                  // Each byte becomes a glyph on its own, so a comment can be cut
                                  // at any block boundary without changing the text.
                                  std::fputs(json_text(bytes, size, true).c_str(), stdout);
                              },
                              error))
            return false;
    }
    std::fputs(any ? "\"" : "null", stdout);
    return true;
}

// These words are part of the JSON format and are listed in list_usage, so a change here needs the
// same change there.
const char* status_of(Refusal why) {
    switch (why) {
        case Refusal::none: return "ok";
        case Refusal::unsupported_method: return "unsupported method";
        case Refusal::unsafe_name: return "unsafe name";
        case Refusal::unsafe_path: return "unsafe stored path";
        case Refusal::path_too_long: return "stored path too long";
        case Refusal::not_dos_name: return "not a DOS name";
        case Refusal::path_not_dos_name: return "stored path not a DOS path";
    }
    return "";
}

bool list_json(const Opened& o, bool& damaged, std::string* error) {
    const ArchiveWalk& w = o.walk;
    std::printf("{\n  \"self_extracting\": %s,\n  \"archive_offset\": %llu,\n  \"comment\": ",
                w.self_extracting ? "true" : "false", static_cast<unsigned long long>(w.archive_at));
    if (!json_comments(o, w.archive_records, error)) return false;
    std::printf(",\n  \"entries\": [");
    for (size_t n = 0; n < w.entries.size(); ++n) {
        const WalkEntry& e = w.entries[n];
        const EntryHeader& h = e.header;
        Refusal why;
        StoredPath path;
        // Read before the object of this entry is opened, so a failure here does not leave half an
        // entry behind.
        if (!refusal(o, e, why, path, error)) return false;
        if (why != Refusal::none && why != Refusal::unsupported_method) damaged = true;
        const std::optional<std::string> when = iso_stamp(h.date, h.time);
        std::printf("%s\n    {\"name\": \"%s\", \"path\": ", n == 0 ? "" : ",", json_text(h.name).c_str());
        // Both formats use up exactly one string argument. Without a path, %s takes the empty
        // string and the word null follows without quotes.
        std::printf(path.given ? "\"%s\"" : "%snull", path.given ? json_text(path.text).c_str() : "");
        // The quotes around date_time are arguments of their own, so that null can stand without
        // them. The stored words follow in any case, so nothing is lost when they are no valid
        // date.
        std::printf(", \"method\": %u, \"packed_size\": %u, \"unpacked_size\": %u, \"crc\": %u, "
                    "\"date_time\": %s%s%s, \"dos_date\": %u, \"dos_time\": %u, \"comment\": ",
                    h.method, h.packed_size, h.unpacked_size, h.crc, when ? "\"" : "", when ? when->c_str() : "null",
                    when ? "\"" : "", h.date, h.time);
        if (!json_comments(o, e.records, error)) return false;
        std::printf(", \"status\": \"%s\"}", status_of(why));
    }
    // With no entries the bracket closes at once and the list reads []; otherwise it goes on a
    // line of its own.
    std::printf("%s],\n  \"damage\": [", w.entries.empty() ? "" : "\n  ");
    for (size_t i = 0; i < w.damage.size(); ++i)
        std::printf("%s\"%s\"", i == 0 ? "" : ", ", json_tool_text(w.damage[i]).c_str());
    std::printf("]\n}\n");
    if (!w.damage.empty()) damaged = true;
    return true;
}

const char list_usage[] =
    "usage: tallyset list FILE [--json]\n\n"
    "Lists the entries of an archive or self-extracting file (name, method,\n"
    "packed and unpacked size, the packed size as a share of the unpacked,\n"
    "date and time, CRC-16), then its comments, stored paths and other\n"
    "records in the order they are stored. Exits with 1 when the archive is\n"
    "damaged or holds an entry that the extractor would refuse.\n\n"
    "Names, paths and comments are code page 437 text. On a terminal whose\n"
    "locale is UTF-8 every byte is shown as its code page 437 glyph, control\n"
    "bytes too (01h as a smiling face, 7Fh as a house); in other locales\n"
    "bytes outside printable ASCII are shown as \\xHH. A comment's CR LF ends\n"
    "its lines.\n\n"
    "--json writes one JSON object instead: self_extracting, archive_offset,\n"
    "comment (the archive's, or null), entries, and damage (a list of texts).\n"
    "Each entry holds name, path (its stored path, or null), method,\n"
    "packed_size, unpacked_size, crc (a number), date_time (ISO 8601 local\n"
    "time, or null when the stored words are no date), dos_date and dos_time\n"
    "(the stored words), comment (or null) and status: \"ok\", \"unsupported\n"
    "method\", \"unsafe name\", \"not a DOS name\", \"unsafe stored path\",\n"
    "\"stored path too long\" or \"stored path not a DOS path\" (the last three\n"
    "refused only under /P). Text is UTF-8, one code page 437 glyph per byte,\n"
    "with a comment's CR and LF kept as such.\n";

}  // namespace

int run_list(const CommandArguments& args) {
    int code = 0;
    std::optional<Opened> o = open_walk(args, "list", list_options, list_usage, &code);
    if (!o) return code;
    std::string error;
    // Starts from what the walk found; the listing functions only ever set it to true.
    bool damaged = !o->walk.damage.empty();
    if (!(o->json ? list_json(*o, damaged, &error) : list_text(*o, damaged, &error))) {
        // Part of the listing may still be in the buffer. Flushing first keeps it ahead of the
        // error message when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "tallyset list: %s\n", error.c_str());
        return 1;
    }
    return damaged ? 1 : 0;
}

namespace {

const char test_usage[] =
    "usage: tallyset test FILE\n\n"
    "Decodes every entry of an archive or self-extracting file in memory and\n"
    "checks its CRC-16 and size, and that the extractor would take its name\n"
    "and stored path. Exits with 1 when anything is damaged.\n";

}  // namespace

int run_test(const CommandArguments& args) {
    int code = 0;
    std::optional<Opened> o = open_walk(args, "test", test_options, test_usage, &code);
    if (!o) return code;
    const ArchiveWalk& w = o->walk;
    std::string error;
    int damaged = 0;
    // A read error ends the loop, through break or the condition, and is reported once below.
    // Damage in one entry does not, so the entries behind it are still tested.
    for (size_t n = 1; n <= w.entries.size() && error.empty(); ++n) {
        const WalkEntry& e = w.entries[n - 1];
        const EntryHeader& h = e.header;
        const std::string name = name_of(h);
        Refusal refused;
        StoredPath path;
        if (!refusal(*o, e, refused, path, &error)) break;
        // Must come before expand_entry, since there is no decoder for such a method. The entry is
        // reported but not counted as damaged.
        if (refused == Refusal::unsupported_method) {
            std::printf("%s: method %u, not checked\n", name.c_str(), h.method);
            continue;
        }
        EntryOutput c;
        // The text is prepared here but judged last, so an entry gets one line with its first
        // fault: the CRC, then the size, then the refusal of its name or path.
        const std::string why = refusal_text(refused, path);
        if (!expand_entry(*o->file, e, {}, c, &error)) break;
        if (c.crc != h.crc) {
            std::printf("%s: CRC mismatch (%04X, header %04X)\n", name.c_str(), c.crc, h.crc);
            ++damaged;
        } else if (c.size != h.unpacked_size || c.too_large) {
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
    // Faults of the archive's structure count too, so the total is not a number of entries: three
    // sound entries without an end marker give "3 entries, 1 damaged".
    for (const std::string& d : w.damage) {
        std::printf("damage: %s\n", d.c_str());
        ++damaged;
    }
    std::printf("%zu entries, %d damaged\n", w.entries.size(), damaged);
    return damaged ? 1 : 0;
}

}  // namespace tallyset
