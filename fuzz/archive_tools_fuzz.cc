// Fuzz target for the host tool's reading of archives and self-extracting
// files, which users hand it from anywhere: each input is the bytes of one
// file, written to a folder of this process's own, and the tool is run on
// it as a user's commands run it, in this process:
// - walk_archive, strict and as the extractor reads it;
// - `list`, `list --json`, `test`;
// - `extract -d DIR` (with or without --paths, --overwrite or
//   --skip-existing) into a target folder emptied for each input, which
//   may hold a file, a folder, links leading out of it and into it, and the
//   input itself;
// - `sfx`, with a small program of our own in front of the input as its
//   archive, or with the input as the program in front of itself (--force).
//
// The first bytes choose the run and wrap the archive: bare, behind a
// minimal MZ program (in the DOS extractor's shape, its field pair at the
// load image's start, or with only its size fields), or behind a minimal
// ELF program with the field pair's section, one byte of it changed at
// times; the archive is the rest of the input as it is or, in builder
// mode, laid out by operations (fuzz/built_archive.h).
//
// Checked on every run, each failure an abort:
// - every command ends with 0 or 1 and writes nothing but printable ASCII
//   and line ends (the C locale: archive text escaped), and `list --json`
//   gives one well-formed JSON value, UTF-8 without control characters;
// - a walk fails only on a read error (never, here); a strict walk that
//   finds no damage finds what the extractor's walk finds; what a strict
//   walk takes lies inside the file;
// - list and list --json agree on whether the archive is sound, and test
//   never passes what list finds damaged;
// - `extract` writes nothing outside its target folder, leaves no
//   temporary behind, keeps an existing file unless told to replace it,
//   and never changes the input; what test passes, it extracts whole into
//   an empty folder, unless two entries are one file;
// - a self-extracting file that `sfx` made holds the archive where its
//   field pair says, and walks as the archive did.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/archive.h"
#include "extractor/own_fields.h"
#include "fuzz/built_archive.h"
#include "platform/host/drives.h"
#include "tests/support/program_layout.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/sfx_image.h"

namespace {

namespace fs = std::filesystem;
using fuzz_support::Input;

[[noreturn]] void fail(const char* why, const std::string& detail = "") {
    __builtin_fprintf(stderr, "archive_tools_fuzz: %s %s\n", why, detail.c_str());
    std::abort();
}

// ---- the folder of this process -----------------------------------------

const char kept_text[] = "kept\n";
const char sentinel_text[] = "sentinel\n";

struct Folders {
    fs::path root;     // this process's own
    fs::path run;      // the user's folder: target, outside, the input, sfx's output
    fs::path target;   // extract -d
    fs::path outside;  // beside the target: nothing may ever come in
    fs::path elf_program, mz_program;  // bare programs for sfx
};

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write", path.string());
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail("cannot write", path.string());
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<uint8_t> bytes_of_text(const char* text) { return {text, text + std::strlen(text)}; }
std::vector<uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::optional<std::vector<uint8_t>> read_bytes(const fs::path& path) {
    std::vector<uint8_t> out;
    if (!tallyset::read_file(path.string(), out)) return std::nullopt;
    return out;
}

// ---- programs in front of the archive -----------------------------------

enum class Wrapper : uint8_t { bare, mz_extractor, mz_sizes_only, elf };

void put32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The program of the given kind with body bytes of code, its field pair
// (where it has one) giving the program's size moved by skew as the
// archive's offset.
std::vector<uint8_t> program(Wrapper kind, bool wide, const std::vector<uint8_t>& body, int skew) {
    std::vector<uint8_t> p;
    size_t pair_at = 0;
    if (kind == Wrapper::elf) {
        p = as_bytes(test_support::elf_program({.wide = wide}));
        pair_at = test_support::elf_room_at(wide);
    } else if (kind != Wrapper::bare) {
        // A header of two paragraphs; with the pair, the entry point lies
        // behind it, as the DOS extractor's does.
        const bool pair = kind == Wrapper::mz_extractor;
        const uint32_t size = static_cast<uint32_t>(32 + (pair ? extractor::own_fields_size : 0) + body.size());
        const uint16_t ip = pair ? extractor::own_fields_size : 0;
        p = as_bytes(test_support::mz_header(static_cast<uint32_t>(size + skew), 2, ip));
        p.resize(32, '\0');
        if (pair) {
            pair_at = p.size();
            p.resize(p.size() + extractor::own_fields_size, 0);
        }
    }
    p.insert(p.end(), body.begin(), body.end());
    if (pair_at != 0) {
        put32(p, pair_at + extractor::archive_offset_at, static_cast<uint32_t>(p.size() + skew));
        std::memcpy(p.data() + pair_at + extractor::own_name_at, "FUZZ.EXE", 9);
    }
    return p;
}

Folders make_folders() {
    Folders f;
    std::string root = (fs::temp_directory_path() / "archive_tools_fuzz.XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) fail("cannot make a temporary folder in", fs::temp_directory_path());
    f.root = root;
    f.run = f.root / "run";
    f.target = f.run / "target";
    f.outside = f.run / "outside";
    fs::create_directories(f.outside);
    write_bytes(f.outside / "SENTINEL", bytes_of_text(sentinel_text));
    f.elf_program = f.root / "PROGRAM.ELF";
    f.mz_program = f.root / "PROGRAM.EXE";
    write_bytes(f.elf_program, program(Wrapper::elf, true, {}, 0));
    write_bytes(f.mz_program, program(Wrapper::mz_extractor, false, {}, 0));
    return f;
}

const Folders& folders() {
    static const Folders f = make_folders();
    static const bool removed_at_exit = [] {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folders().root, ec);
        });
        return true;
    }();
    (void)removed_at_exit;
    return f;
}

// ---- a command run in this process --------------------------------------

// Standard output and error caught in memory while it lives. The FILE
// pointers are swapped rather than the descriptors, so that a sanitizer's
// or the fuzzer's own report still reaches the real standard error.
class Caught {
public:
    Caught() : stream_(::open_memstream(&buffer_, &size_)) {
        if (stream_ == nullptr) fail("open_memstream");
        std::fflush(stdout);
        std::fflush(stderr);
        stdout = stream_;
        stderr = stream_;
    }
    ~Caught() {
        stdout = real_out_;
        stderr = real_err_;
        std::fclose(stream_);
        std::free(buffer_);
    }
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
    FILE* const real_out_ = stdout;
    FILE* const real_err_ = stderr;
};

struct Ran {
    int code;
    std::string out;  // standard output and error, as written
};

Ran run(const char* name, int (*command)(const tallyset::CommandArguments&), const tallyset::CommandArguments& args) {
    Ran r;
    {
        Caught caught;
        r.code = command(args);
        r.out = caught.text();
    }
    if (r.code != 0 && r.code != 1) fail("exit code", std::to_string(r.code) + " of " + name + ": " + r.out);
    return r;
}

// In the C locale nothing from a file reaches the terminal as it is.
void must_be_plain_text(const Ran& r, const char* what) {
    for (const char c : r.out) {
        const uint8_t u = static_cast<uint8_t>(c);
        if ((u < 0x20 && u != '\n') || u >= 0x7F)
            fail("a byte that is not plain text in the output of", what + (": " + r.out));
    }
}

// ---- JSON ------------------------------------------------------------------

// One JSON value (RFC 8259) and nothing behind it but white space; strings
// UTF-8, with no control character (C0, DEL or C1) unescaped: the glyphs
// stand for every byte of the archive.
class JsonCheck {
public:
    explicit JsonCheck(std::string_view text) : s_(text) {}
    bool whole() {
        space();
        if (!value(0)) return false;
        space();
        return i_ == s_.size();
    }

private:
    std::string_view s_;
    size_t i_ = 0;

    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    bool value(int depth) {
        if (depth > 64) return false;
        if (at('{')) return members(depth);
        if (at('[')) return elements(depth);
        if (at('"')) return string();
        if (at('t')) return word("true");
        if (at('f')) return word("false");
        if (at('n')) return word("null");
        return number();
    }
    bool members(int depth) {
        ++i_;
        space();
        if (at('}')) return ++i_, true;
        for (;;) {
            space();
            if (!at('"') || !string()) return false;
            space();
            if (!at(':')) return false;
            ++i_;
            space();
            if (!value(depth + 1)) return false;
            space();
            if (at('}')) return ++i_, true;
            if (!at(',')) return false;
            ++i_;
        }
    }
    bool elements(int depth) {
        ++i_;
        space();
        if (at(']')) return ++i_, true;
        for (;;) {
            space();
            if (!value(depth + 1)) return false;
            space();
            if (at(']')) return ++i_, true;
            if (!at(',')) return false;
            ++i_;
        }
    }
    bool digits() {
        const size_t from = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > from;
    }
    bool number() {
        if (at('-')) ++i_;
        if (at('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }
    static bool control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
    bool hex4() {
        for (int k = 0; k < 4; ++k, ++i_)
            if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
        return true;
    }
    // One UTF-8 sequence, well formed and shortest.
    bool character(uint32_t& c) {
        const uint8_t b = static_cast<uint8_t>(s_[i_++]);
        int more = 0;
        uint32_t least = 0;
        if (b < 0x80) {
            c = b;
            return true;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, more = 1, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, more = 2, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, more = 3, least = 0x10000;
        } else {
            return false;
        }
        for (; more > 0; --more, ++i_) {
            if (i_ >= s_.size() || (static_cast<uint8_t>(s_[i_]) & 0xC0) != 0x80) return false;
            c = (c << 6) | (static_cast<uint8_t>(s_[i_]) & 0x3F);
        }
        return c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    }
    bool string() {
        ++i_;
        while (i_ < s_.size()) {
            if (at('"')) return ++i_, true;
            if (at('\\')) {
                ++i_;
                if (i_ >= s_.size()) return false;
                const char e = s_[i_++];
                if (e == 'u' ? !hex4() : e == 0 || std::strchr("\"\\/bfnrt", e) == nullptr) return false;
                continue;
            }
            uint32_t c = 0;
            if (!character(c) || control(c)) return false;
        }
        return false;
    }
};

// ---- what the walks find ----------------------------------------------------

bool same_header(const extractor::EntryHeader& a, const extractor::EntryHeader& b) {
    return a.method == b.method && std::strcmp(a.name, b.name) == 0 && a.packed_size == b.packed_size &&
           a.date == b.date && a.time == b.time && a.crc == b.crc && a.unpacked_size == b.unpacked_size;
}

bool same_record(const extractor::ExtendedRecord& a, const extractor::ExtendedRecord& b) {
    return a.type == b.type && a.entry == b.entry && a.length == b.length;
}

// The same archive at the same offsets from where each archive starts.
bool same_archive(const tallyset::ArchiveWalk& a, const tallyset::ArchiveWalk& b) {
    if (a.entries.size() != b.entries.size() || a.records.size() != b.records.size() ||
        a.end_marker != b.end_marker || a.archive_records != b.archive_records || a.damage.size() != b.damage.size())
        return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const tallyset::WalkEntry &x = a.entries[i], &y = b.entries[i];
        if (x.header_at - a.archive_at != y.header_at - b.archive_at ||
            x.data_at - x.header_at != y.data_at - y.header_at || !same_header(x.header, y.header) ||
            x.records != y.records)
            return false;
    }
    for (size_t i = 0; i < a.records.size(); ++i) {
        const tallyset::WalkRecord &x = a.records[i], &y = b.records[i];
        if (x.record_at - a.archive_at != y.record_at - b.archive_at || x.data_at != x.record_at + 8 ||
            y.data_at != y.record_at + 8 || !same_record(x.record, y.record))
            return false;
    }
    return true;
}

tallyset::ArchiveWalk walked(const tallyset::InputFile& file, tallyset::WalkKind kind) {
    tallyset::ArchiveWalk w;
    std::string error;
    if (!tallyset::walk_archive(file, kind, w, &error)) fail("a walk failed:", error);
    return w;
}

// The strict walk, after the checks.
tallyset::ArchiveWalk check_walks(const tallyset::InputFile& file) {
    const tallyset::ArchiveWalk strict = walked(file, tallyset::WalkKind::strict);
    const tallyset::ArchiveWalk as_extractor = walked(file, tallyset::WalkKind::as_extractor);
    const uint64_t size = file.size();
    for (const tallyset::WalkEntry& e : strict.entries)
        if (e.data_at != e.header_at + extractor::entry_header_size || e.data_at + e.header.packed_size > size)
            fail("a strict walk took an entry that does not lie inside the file");
    for (const tallyset::WalkRecord& r : strict.records)
        if (r.data_at + r.record.length > size) fail("a strict walk took a record that does not lie inside the file");
    if (strict.damage.empty() && !same_archive(strict, as_extractor))
        fail("the extractor's walk differs from a sound strict walk");
    return strict;
}

// Whether extract must take every entry of an archive that test passes,
// into an empty folder: each entry's method is one the extractor knows, and
// no two entries (with --paths, their stored paths with their names) are
// one file as DOS names them, nor one entry's file another's folder.
bool extracts_whole(const tallyset::InputFile& file, const tallyset::ArchiveWalk& w, bool use_paths) {
    std::set<std::string> files, folders;
    for (const tallyset::WalkEntry& e : w.entries) {
        if (tallyset::refusal_of(e.header, nullptr) == tallyset::Refusal::unsupported_method) return false;
        tallyset::StoredPath path;
        std::string error;
        if (use_paths && !tallyset::stored_path_of(file, w, e, path, &error)) fail("cannot read a path:", error);
        std::string bad;
        const std::optional<std::vector<std::string>> elements =
            tallyset::dos_elements(path.text + e.header.name, &bad);
        if (!elements) continue;  // test must not have passed it
        std::string key;
        for (size_t k = 0; k < elements->size(); ++k) {
            key += (k ? "\\" : "") + (*elements)[k];
            const bool last = k + 1 == elements->size();
            if (files.count(key) || (last && folders.count(key))) return false;
            (last ? files : folders).insert(key);
        }
    }
    return true;
}

// ---- extract's target folder -----------------------------------------------

struct Target {
    bool fixtures;        // a file, a folder and links in it
    bool holds_input;     // the input lies in it
};

void set_up_target(const Folders& f, const Target& t) {
    fs::remove(f.run / "IN.ARC");  // the last input's, beside the target
    fs::remove_all(f.target);
    fs::create_directory(f.target);
    if (!t.fixtures) return;
    write_bytes(f.target / "A.TXT", bytes_of_text(kept_text));
    fs::create_directory(f.target / "INNER");
    fs::create_directory_symlink("INNER", f.target / "IN");
    fs::create_directory_symlink("../outside", f.target / "OUT");
    fs::create_symlink("../outside/SENTINEL", f.target / "B.TXT");
}

// Nothing came out of the target folder, nothing is left half made.
void check_folders(const Folders& f, const Target& t, bool kept) {
    std::set<std::string> in_run;
    for (const fs::directory_entry& d : fs::directory_iterator(f.run)) in_run.insert(d.path().filename());
    const std::set<std::string> expected = t.holds_input ? std::set<std::string>{"outside", "target"}
                                                         : std::set<std::string>{"IN.ARC", "outside", "target"};
    if (in_run != expected) fail("a file appeared beside the target folder");
    std::set<std::string> in_root;
    for (const fs::directory_entry& d : fs::directory_iterator(f.root)) in_root.insert(d.path().filename());
    if (in_root != std::set<std::string>{"PROGRAM.ELF", "PROGRAM.EXE", "run"})
        fail("a file appeared above the target folder");
    size_t outside = 0;
    for (const fs::directory_entry& d : fs::directory_iterator(f.outside)) {
        (void)d;
        ++outside;
    }
    struct stat st;
    if (outside != 1 || ::lstat((f.outside / "SENTINEL").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        read_bytes(f.outside / "SENTINEL") != bytes_of_text(sentinel_text))
        fail("the folder beside the target changed");
    for (const fs::directory_entry& d : fs::recursive_directory_iterator(f.target)) {
        const std::string name = d.path().filename();
        if (name.find(".tallyset-part") != std::string::npos) fail("a temporary was left behind:", d.path());
    }
    if (t.fixtures && kept && read_bytes(f.target / "A.TXT") != bytes_of_text(kept_text))
        fail("an existing file was replaced without --overwrite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& f = folders();
    Input in{data, size};
    const uint8_t flags = in.byte();
    const uint8_t choices = in.byte();

    // The file: the archive behind the program the wrapper puts in front.
    const Wrapper wrapper = static_cast<Wrapper>(flags & 3);
    std::vector<uint8_t> file;
    if (wrapper != Wrapper::bare) {
        const int skew = (flags & 0x08) ? static_cast<int8_t>(in.byte()) : 0;
        file = program(wrapper, (choices & 0x10) != 0, in.take(in.byte()), skew);
        if (choices & 0x08) {  // one byte of the program's headers changed
            const uint16_t at = in.word();
            file[at % file.size()] ^= in.byte();
        }
    }
    // Names and paths that lead through the target's links, onto its
    // files, out of it, or that DOS does not take as names.
    static const char* const names[] = {"A.TXT", "B.TXT", "IN.ARC", "OUT", "IN", "INNER", "a.txt", "..",
                                        "CON", "X\\Y.TXT", "", "C:X", "LONGNAME.TEXT", "A+B.TXT", "A.B.C", "A B"};
    static const char* const paths[] = {"", "DOCS\\", "A\\B\\", "..\\", "\\ROOT\\", "OUT\\", "IN\\",
                                        "INNER\\", "A.TXT\\", "IN\\..\\", "OUT\\X\\", "B.TXT\\", "D+\\",
                                        "LONGNAMED\\"};
    const std::vector<uint8_t> archive = (flags & 0x04)
                                             ? fuzz_support::build_archive(in, fuzz_support::Words{names, paths})
                                             : in.take(in.left());
    file.insert(file.end(), archive.begin(), archive.end());

    const Target target{(flags & 0x20) != 0, (flags & 0x40) != 0};
    set_up_target(f, target);
    const fs::path input = (target.holds_input ? f.target : f.run) / "IN.ARC";
    write_bytes(input, file);

    const std::string path = input.string();
    std::string error;
    const std::optional<tallyset::InputFile> opened = tallyset::InputFile::open(path, &error);
    if (!opened) fail("cannot open the input:", error);
    const tallyset::ArchiveWalk strict = check_walks(*opened);

    const Ran listed = run("list", tallyset::run_list, {path});
    must_be_plain_text(listed, "list");
    const Ran json = run("list --json", tallyset::run_list, {path, "--json"});
    if (!JsonCheck(json.out).whole()) fail("list --json gave no JSON value:", json.out);
    if (json.code != listed.code) fail("list and list --json disagree on whether the archive is sound");
    const Ran tested = run("test", tallyset::run_test, {path});
    must_be_plain_text(tested, "test");
    if (listed.code == 1 && tested.code == 0) fail("test passes an archive that list finds damaged");

    tallyset::CommandArguments extract = {path, "-d", f.target.string()};
    if (flags & 0x10) extract.push_back("--paths");
    const uint8_t existing = choices & 3;
    if (existing == 1) extract.push_back("--overwrite");
    if (existing == 2) extract.push_back("--skip-existing");
    const Ran extracted = run("extract", tallyset::run_extract, extract);
    must_be_plain_text(extracted, "extract");
    check_folders(f, target, existing != 1);
    if (tested.code == 0 && !target.fixtures && !target.holds_input && extracted.code != 0 &&
        extracts_whole(*opened, strict, (flags & 0x10) != 0))
        fail("extract did not take the whole of an archive that test passes:", extracted.out);
    if (read_bytes(input) != file) fail("extract changed the input");

    // A self-extracting file: the input as the archive behind a bare
    // program of ours, or as the program in front of itself.
    const fs::path made = f.run / "MADE.EXE";
    const bool own_program = (flags & 0x80) != 0;
    const fs::path program_path = own_program ? input : (choices & 0x04) ? f.mz_program : f.elf_program;
    tallyset::CommandArguments sfx = {path, "-o", made.string(), "--program", program_path.string()};
    if (own_program) sfx.push_back("--force");
    const Ran made_sfx = run("sfx", tallyset::run_sfx, sfx);
    must_be_plain_text(made_sfx, "sfx");
    if (made_sfx.code == 0) {
        const std::optional<tallyset::InputFile> out = tallyset::InputFile::open(made.string(), &error);
        if (!out) fail("sfx made no file:", error);
        const std::optional<uint32_t> at = tallyset::archive_offset_of(tallyset::bytes_of(*out));
        const uint64_t front = own_program ? file.size() : fs::file_size(program_path);
        if (!at || *at != front || out->size() != front + file.size())
            fail("the self-extracting file's field pair does not give where its archive starts");
        if (!own_program && !same_archive(walked(*out, tallyset::WalkKind::as_extractor),
                                          walked(*opened, tallyset::WalkKind::as_extractor)))
            fail("the self-extracting file walks otherwise than its archive");
    }
    std::error_code ec;
    fs::remove(made, ec);
    return 0;
}
