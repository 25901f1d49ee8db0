// Random archives against a model: stored entries, entries of methods that
// are not extracted, invalid headers, garbage with stray markers, a missing
// or damaged end, extended records of every type in and out of order, bad
// records, switches, target directories and keys. Each archive is laid out
// from bytes, made self-extracting by the real `tallyset sfx` and run; the
// model, written from the extractor's rules of dialogue alone (the two walks,
// header resynchronisation, records handed out by counted entries, the bar
// and its halving, the questions), says what the console, the exit code and
// the drives must show. The seeds are fixed, so a failure names its archive.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/byte_layout.h"

namespace {

using Bytes = std::string;

// ---- layout ----------------------------------------------------------------

using test_support::crc16_reference;
using test_support::le16_at;
using test_support::le32_at;
using test_support::record;

// Lays out the 29 bytes that the model reads back by offset: marker, method at 1, name at 2,
// packed size at 15, CRC at 23, unpacked size at 25. The fields go in unchecked, so random_archive
// can build invalid headers with it too.
Bytes header(uint8_t method, const Bytes& name, uint32_t packed, uint16_t date, uint16_t time, uint16_t crc,
             uint32_t unpacked) {
    return test_support::entry_header({.method = method,
                                       .name = name,
                                       .packed_size = packed,
                                       .date = date,
                                       .time = time,
                                       .crc = crc,
                                       .unpacked_size = unpacked});
}

// ---- random archives -------------------------------------------------------

struct Rng {
    std::mt19937 g;
    // Every draw moves the one generator on, so adding, dropping or reordering a draw changes all
    // that follows for that seed, the switches and keys included.
    explicit Rng(uint32_t seed) : g(seed) {}
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(g() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
    // Bytes that never hold the given marker, so a scan meets markers only
    // where the archive puts them.
    Bytes bytes(size_t n, char avoid = '\x1A') {
        Bytes b(n, '\0');
        for (char& c : b) {
            c = static_cast<char>(below(256));
            // The replacement makes 'A' a little more frequent, which does no harm; drawing again
            // would make the number of draws depend on the data.
            if (c == avoid) c = 'A';
        }
        return b;
    }
};

// Puts together up to six pieces (stored entries, other methods, garbage, invalid headers) and
// then one of several ends. The shares are in percent: of 100 kinds, 0 to 54 are stored, 55 to 64
// another method, 65 to 79 garbage and the rest invalid headers.
Bytes random_archive(Rng& r) {
    // Five names for up to six entries make duplicates likely, and with them the overwrite
    // question.
    static const char* const names[] = {"F1.TXT", "F2.TXT", "F3.BIN", "G.DAT", "H"};
    static const char* const paths[] = {"", "D1\\", "D2\\SUB\\", "D3\\"};
    Bytes a;
    const uint32_t entries = r.below(7);
    for (uint32_t k = 0; k < entries; ++k) {
        const uint32_t kind = r.below(100);
        if (kind < 55) {  // stored
            // 70000 is more than one block of 65024, so such an entry takes two reads and moves
            // the bar twice; 0 gives an entry with no data at all.
            static const size_t sizes[] = {0, 1, 5, 100, 1000, 2500, 70000};
            const size_t n = sizes[r.below(7)];
            const Bytes data = r.bytes(n);
            // About one entry in seven gets a random CRC and should end with the mismatch message.
            const uint16_t crc = r.chance(0.85) ? crc16_reference(data) : static_cast<uint16_t>(r.below(65536));
            // A wrong unpacked size only upsets the bar, which is measured against it. Below
            // 200000 the high word is at most 3, so the header stays valid.
            const uint32_t unpacked = r.chance(0.8) ? static_cast<uint32_t>(n) : r.below(200000);
            // Days stop at 28 so that the date exists in every month; the time holds seconds
            // halved, hence 0 to 29.
            const uint16_t date = static_cast<uint16_t>((r.below(120)) << 9 | (1 + r.below(12)) << 5 | (1 + r.below(28)));
            const uint16_t time = static_cast<uint16_t>(r.below(24) << 11 | r.below(60) << 5 | r.below(30));
            a += header(2, names[r.below(5)], static_cast<uint32_t>(n), date, time, crc, unpacked) + data;
        } else if (kind < 65) {  // a method that is not extracted
            // Method 10 must stay out of this list: the programs do extract it, while the model
            // calls everything but method 2 unsupported.
            static const uint8_t methods[] = {1, 3, 4, 5, 6, 7, 8, 9};
            const Bytes data = r.bytes(r.below(50));
            a += header(methods[r.below(8)], "U.TXT", static_cast<uint32_t>(data.size()), 0, 0, 0,
                        static_cast<uint32_t>(data.size())) +
                 data;
        } else if (kind < 80) {  // garbage, with markers followed by no method
            Bytes g = r.bytes(1 + r.below(80));
            for (uint32_t m = r.below(3); m > 0; --m) {
                const size_t i = r.below(static_cast<uint32_t>(g.size()));
                g[i] = '\x1A';
                // The byte behind a marker becomes 12 to 255, above the highest method a valid
                // header may have, so the scan must pass this marker by and go on.
                if (i + 1 < g.size()) g[i + 1] = static_cast<char>(12 + r.below(244));
            }
            a += g;
        } else {  // an invalid header and its data
            const Bytes data = r.bytes(r.below(40));
            const uint32_t n = static_cast<uint32_t>(data.size());
            // Each case breaks one rule of Model::valid: a method above 11, an unpacked size whose
            // high word is above 458, or a packed size with its top bit set.
            switch (r.below(3)) {
            case 0: a += header(static_cast<uint8_t>(12 + r.below(244)), "X.TXT", n, 0, 0, 0, n); break;
            case 1: a += header(2, "X.TXT", n, 0, 0, 0, (459 + r.below(1000)) << 16); break;
            default: a += header(2, "X.TXT", 0x80000000u | n, 0, 0, 0, n); break;
            }
            a += data;
        }
    }
    const uint32_t end = r.below(100);
    if (end < 80) {
        a += Bytes("\x1A\x00", 2);
        uint32_t entry = 0;
        for (uint32_t k = r.below(6); k > 0; --k) {
            static const uint32_t steps[] = {0, 0, 1, 1, 2};
            // Mostly the entry number stays or rises by up to 2; one time in ten it falls back by
            // one, which gives records out of order. Number 0 is for records handed out before the
            // first entry.
            entry = r.chance(0.9) ? entry + steps[r.below(5)] : (entry > 0 ? entry - 1 : 0);
            const uint32_t kind = r.below(100);
            if (kind < 40) {
                static const char* const texts[] = {"", "hello", "two\r\nlines"};
                // The fourth choice is random text without NUL, since a NUL would end what is
                // shown of it.
                const uint32_t t = r.below(4);
                a += record(1, static_cast<uint16_t>(entry), t < 3 ? Bytes(texts[t]) : r.bytes(r.below(100), '\0'));
            } else if (kind < 70) {
                a += record(2, static_cast<uint16_t>(entry), paths[r.below(4)]);
            } else if (kind < 85) {
                a += record(static_cast<uint8_t>(3 + r.below(253)), static_cast<uint16_t>(entry), r.bytes(r.below(120)));
            } else {
                a += r.bytes(1 + r.below(19), '\xFE');  // a bad record, with no marker to take up
            }
        }
        if (r.chance(0.75)) a += Bytes("\xFE\x00", 2);
    } else if (end < 88) {
        // A lone marker at the end of the file: the model fills up the missing method byte with
        // FF, so it is no valid header.
        a += "\x1A";
    } else if (end < 95) {
        // Between 1 and 28 of the 29 bytes, so the header is always cut short.
        a += header(2, "T.TXT", 5, 0, 0, 0, 5).substr(0, 1 + r.below(28));
    }
    return a;
}

// ---- the model -------------------------------------------------------------

struct Ended {
    // Thrown to leave the walks from inside a question: 0 when the user declines to continue, -1
    // when the keys have run out.
    int code;
};

// Works out console output, exit code and files from the archive bytes alone. The test fills it by
// position, so the first six members must keep their order. It holds the archive by reference,
// which must outlive it, and run() resets neither output nor files, so one object serves for one
// run.
struct Model {
    const Bytes& f;
    bool overwrite, paths, no_question;
    std::string target;
    std::string keys;
    size_t next_key = 0;
    static constexpr size_t block = 65024;  // both blocks on a machine with ample memory

    Bytes out{};
    int status = 0;
    std::map<std::string, Bytes> files{};  // upper-case DOS path as joined -> bytes
    // Records: the one read last and where the record reader stands.
    uint8_t rec_type = 0;
    // Entry FFFF with type 0 means that no record is waiting.
    uint32_t rec_entry = 0xFFFF, rec_length = 0;
    // After read_record has found a record, this stands at its data, which process() must read
    // before it asks for the next.
    size_t rpos = 0;
    // The counter is the entry whose records are due next; entries_counted comes from the first
    // walk and bounds what resync accepts.
    uint32_t counter = 0, entries_counted = 0;
    std::string path{};

    // Never fails: it gives fewer bytes at the end of the file and none behind it, and callers
    // take a short result as the end.
    Bytes read(size_t pos, size_t n) const { return pos >= f.size() ? Bytes() : f.substr(pos, n); }

    static bool valid(const Bytes& h) {
        // The cast matters where char is signed: FF would otherwise be -1 and pass as a low
        // method.
        if (h[0] != '\x1A' || static_cast<uint8_t>(h[1]) > 11) return false;
        if (h[1] == 0) return true;
        // These are the high words of the packed and unpacked sizes. The packed size must be below
        // 2^31, and the unpacked size at most 458 * 65536 + 65535 = 30081023.
        return (le16_at(h, 17) & 0x8000) == 0 && le16_at(h, 27) <= 458;
    }

    // kind 0 entry, 1 end marker, 2 end of file; h, data position, scan position
    struct Header {
        int kind;
        Bytes h;
        size_t data;
        // One past the accepted marker. For a whole header, data is scan - 1 + 29; for an end
        // marker near the end of the file it can be less.
        size_t scan;
    };
    Header read_header(size_t pos, bool quiet) {
        size_t scan = pos + 1;
        // Bytes the file cannot supply keep a filler that fails valid(): 0 is no marker, and FF is
        // neither a method nor a small enough size. Only an end marker, judged by its first two
        // bytes, can be valid when cut short.
        Bytes h = Bytes(1, '\0') + Bytes(28, '\xFF');
        Bytes got = read(pos, 29);
        h.replace(0, got.size(), got);
        if (valid(h)) return {h[1] == 0 ? 1 : 0, h, pos + got.size(), scan};
        if (!quiet) out += "Warning!  Encountered bad archive header!\r\n";
        const size_t start = scan;
        for (size_t at = start;;) {
            const Bytes b = read(at, 1);
            if (b.empty()) return {2, "", at, scan};
            ++at;
            if (b[0] != '\x1A') continue;
            // The search goes on right behind this marker, not behind the 28 bytes read next, so a
            // true header that begins within them is still found.
            scan = at;
            h = Bytes(1, '\x1A') + Bytes(28, '\xFF');
            got = read(at, 28);
            h.replace(1, got.size(), got);
            if (valid(h)) {
                // The count is the distance from the expected header to the marker. With the
                // header expected at 100 and the marker at 112, start is 101 and scan 113, so 12
                // bytes are skipped.
                if (!quiet) out += "Skipped " + std::to_string(scan - start) + " bytes.\r\n";
                return {h[1] == 0 ? 1 : 0, h, at + got.size(), scan};
            }
        }
    }

    void end_records() {
        rec_type = 0;
        rec_entry = 0xFFFF;
    }
    // A bad record is followed by a search for a marker FE whose record could
    // be sound: a type other than 0, an entry not behind the counter nor past
    // the entries counted, and data within the file.
    bool resync(size_t start, Bytes& r) {
        for (size_t at = start;;) {
            const Bytes b = read(at, 1);
            if (b.empty()) return false;
            ++at;
            if (b[0] != '\xFE') continue;
            const Bytes rest = read(at, 7);
            // Too few bytes are left for a record header here, and a later marker would have fewer
            // still.
            if (rest.size() < 7) return false;
            r = "\xFE" + rest;
            const uint32_t type = static_cast<uint8_t>(r[1]), entry = le16_at(r, 2), length = le32_at(r, 4);
            const size_t record_start = at - 1;
            // The file size is tested before it is used in the subtraction, which is unsigned and
            // would wrap.
            if (type != 0 && entry >= counter && entry <= entries_counted && record_start + 8 <= f.size() &&
                length <= f.size() - record_start - 8) {
                out += "Skipped " + std::to_string(at - start) + " bytes.\r\n";
                rpos = at + 7;
                return true;
            }
        }
    }
    // Moves to the next comment or path record, stepping over other types with their data. A
    // length that leads past the end of the file gives a short read next time, which ends the
    // records.
    void read_record() {
        for (;;) {
            const size_t pos = rpos;
            Bytes r = read(pos, 8);
            rpos = pos + r.size();
            if (r.size() < 8) return end_records();
            if (r[0] != '\xFE') {
                out += "Warning!  Encountered bad archive header!\r\n";
                // On success r holds the header found and rpos stands behind it, so the lines
                // below treat it like any other record.
                if (!resync(pos + 1, r)) return end_records();
            }
            const uint8_t type = static_cast<uint8_t>(r[1]);
            if (type == 0) return end_records();
            if (type == 1 || type == 2) {
                rec_type = type, rec_entry = le16_at(r, 2), rec_length = le32_at(r, 4);
                return;
            }
            rpos += le32_at(r, 4);
        }
    }
    // Echoes every key but takes only Y or N in either case: the keys "xn" show both letters and
    // answer no.
    bool ask() {
        out += " [Y/N]:";
        for (;;) {
            if (next_key >= keys.size()) throw Ended{-1};
            const char k = keys[next_key++];
            out += k;
            if (k == 'Y' || k == 'y' || k == 'N' || k == 'n') {
                out += "\r\n";
                return k == 'Y' || k == 'y';
            }
        }
    }
    void process() {
        // Only the record read last is looked at. One for a later entry waits until the counter
        // reaches it; one for an earlier entry never matches again and so holds back all records
        // behind it.
        while (rec_entry == counter && rec_type != 0) {
            const Bytes data = read(rpos, rec_length < 79 || rec_type == 1 ? rec_length : 79);
            rpos += data.size();
            if (rec_type == 1) {
                // Text is shown in pieces of 65023 bytes, each up to its first NUL. An empty text
                // gives just the line end.
                for (size_t i = 0; i < data.size(); i += block - 1) {
                    const Bytes part = data.substr(i, block - 1);
                    out += part.substr(0, part.find('\0'));
                }
                out += "\r\n";
                // Asked after each comment of entry 0, so two such comments ask twice.
                if (rec_entry == 0 && !no_question) {
                    out += "Continue?";
                    if (!ask()) throw Ended{0};
                }
            } else {
                path = data;
            }
            read_record();
        }
        // Counts even when there was no record, so process() must run once before the first entry
        // and once for each entry, extracted or not.
        ++counter;
    }
    void extract(const Bytes& h, size_t at) {
        const uint8_t method = static_cast<uint8_t>(h[1]);
        if (method != 2) {
            // The exit status stays as it was: an unsupported entry is no error.
            out += "compression type " + std::to_string(method) + " not supported.\r\n";
            return;
        }
        const Bytes name = h.substr(2, 13).substr(0, h.substr(2, 13).find('\0'));
        const std::string file = target + (paths ? path : "") + name;
        std::string key;
        // DOS names ignore case, so the key is in upper case, while messages show the name as
        // given.
        for (char c : file) key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        if (files.count(key) && !overwrite) {
            out += file + " exists.  Overwrite it?";
            if (!ask()) return;
        }
        out += "Expanding " + file + " " + Bytes(10, '\xB0') + Bytes(10, '\x08');
        const uint32_t packed = le32_at(h, 15), unpacked = le32_at(h, 25);
        uint32_t done = 0, shown = 0;
        uint16_t crc = 0;
        Bytes data;
        for (;;) {
            // Data cut off by the end of the file gives a short read and then an empty one, which
            // ends the loop with done below packed.
            const Bytes chunk = read(at + done, std::min<size_t>(block, packed - done));
            done += static_cast<uint32_t>(chunk.size());
            data += chunk;
            crc = crc16_reference(chunk, crc);
            // Both are halved until they fit 16 bits. With 70000 bytes, the first block gives
            // 65024 and 70000, halved to 32512 and 35000: 325120 / 35000 is 9 blocks. The second
            // read makes it 10.
            uint32_t d = done, t = unpacked;
            while (d >= 65536 || t >= 65536) d >>= 1, t >>= 1;
            const uint32_t n = t == 0 ? 10 : std::min<uint32_t>(10, d * 10 / t);
            if (n > shown) out += Bytes(n - shown, '\xDB');
            shown = n;
            if (chunk.empty() || done == packed) break;
        }
        // Goes back over the blocks drawn, so that the closing message starts where the bar did.
        out += Bytes(shown, '\x08');
        // A stored entry whose data the end of the file cuts is damaged,
        // whatever its CRC.
        if (crc != le16_at(h, 23) || done < packed) {
            out += "CRC mismatch, file damaged.\r\n";
            if (status == 0) status = 1;
            // This also removes an earlier file of the same name, which the damaged entry has
            // already overwritten.
            files.erase(key);
            return;
        }
        out += "Finished. \r\n";
        files[key] = data;
    }
    // Walks the archive twice: first to count entries and find the end marker, behind which the
    // records lie, then to show and extract. The records must be reached first because they hold
    // comments and paths for entries that come before them.
    int run() {
        try {
            size_t pos = 0;
            Header hd;
            for (;;) {
                // Quiet, so that bad headers are reported by the second walk only.
                hd = read_header(pos, true);
                if (hd.kind != 0) break;
                ++entries_counted;
                pos = hd.scan - 1 + 29 + le32_at(hd.h, 15);
            }
            counter = 0;
            if (hd.kind == 1) {
                // Records begin right behind the two bytes of the end marker. hd.data would be
                // wrong here, as it lies behind up to 29 bytes read as a header.
                rpos = hd.scan + 1;
                read_record();
            } else {
                end_records();  // no end marker: nothing behind it to read
            }
            // Shows the comments of entry 0 and moves the counter to 1, the first entry.
            process();
            for (pos = 0;;) {
                hd = read_header(pos, false);
                if (hd.kind != 0) break;
                // A path holds for one entry only, so it is cleared before process() may set a new
                // one.
                path.clear();
                process();
                pos = hd.data + le32_at(hd.h, 15);
                extract(hd.h, hd.data);
            }
        } catch (const Ended& e) {
            return e.code;
        }
        return status;
    }
};

bool have_programs() {
    // The build folder is checked first, as with an empty one the paths below would start at the
    // root.
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

// Makes output readable in a failure message: "Hi" and a carriage return become Hi<0D>. The
// unsigned char keeps bytes from 80 up from turning negative.
std::string shown(const Bytes& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "<%02X>", c);
        out += hex;
    }
    return out;
}

TEST(Model, RandomArchivesAsTheRulesSay) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    int compared = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Rng r(seed);
        const Bytes archive = random_archive(r);
        const bool w = r.chance(0.3), p = r.chance(0.5), n = r.chance(0.3);
        static const char* const targets[] = {"", "", "OUT\\", "D:\\X\\"};
        const std::string target = targets[r.below(4)];
        std::string keys;
        // Of these six letters three mean yes, two no, and x is no answer, so a question may use
        // up several keys.
        for (int k = 0; k < 40; ++k) keys += "yynnxY"[r.below(6)];
        Model m{archive, w, p, n, target, keys};
        const int code = m.run();
        if (code < 0) continue;  // the model ran out of keys; the host's answer to that is its own

        e2e::TempDir root;
        // The archive and the program lie in work, beside the two drives, so they are not counted
        // among the extracted files.
        for (const char* d : {"C", "D", "work"}) ::mkdir((root / d).c_str(), 0755);
        e2e::write_file(root / "work/a.arc", archive);
        const std::string sfx = root / "work/SFX.EXE";
        // Random archives are damaged on purpose.
        ASSERT_EQ(e2e::run({e2e::build_dir() + "/tallyset", "sfx", "--force", root / "work/a.arc", "-o", sfx},
                           root.path(), {}, "")
                      .code,
                  0);
        std::vector<std::string> argv{sfx};
        // The switches are given in mixed case on purpose to show that either is taken.
        if (w) argv.push_back("/W");
        if (p) argv.push_back("/p");
        if (n) argv.push_back("/N");
        // With or without its last backslash the target must mean the same folder; the model
        // always has the backslash.
        if (!target.empty()) argv.push_back(r.chance(0.5) ? target.substr(0, target.size() - 1) : target);
        const e2e::Outcome o = e2e::run(
            argv, root / "C", {"TALLYSET_DRIVES=C=" + root / "C" + ";D=" + root / "D", "TZ=UTC"}, keys);
        ++compared;

        std::map<std::string, Bytes> files;
        for (char d : {'C', 'D'})
            for (const auto& [rel, bytes] : e2e::files_below(root / std::string(1, d))) {
                // Brings host paths into the form of the model's keys: D/X/F1.TXT becomes
                // D:\X\F1.TXT, and files on C carry no drive.
                std::string key = rel;
                for (char& c : key) c = c == '/' ? '\\' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
                files[d == 'C' ? key : "D:\\" + key] = bytes;
            }
        EXPECT_EQ(shown(o.out), shown(m.out)) << "seed " << seed;
        EXPECT_EQ(o.code, code) << "seed " << seed;
        // Compares names and bytes only, not the dates of the files.
        EXPECT_EQ(files, m.files) << "seed " << seed;
        if (HasFailure()) break;
    }
    // Skipped seeds compare nothing, so without this floor the test could pass with hardly a run
    // made.
    EXPECT_GT(compared, 80);  // the keys run out only rarely
}

}  // namespace
