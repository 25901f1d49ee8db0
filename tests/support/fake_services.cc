/*
 * Plays DOS for unit tests: files and folders live in nodes_, memory is one flat byte array, keys
 * come from a script and console text goes to transcript. Paths pass through resolve, which turns
 * them into upper-case keys like C:\SUB\A.TXT, and an open handle holds such a key rather than a
 * pointer. A test sets up files, keys and faults, then calls run_program, which turns the
 * exception thrown by exit into a return code. Services that change files or folders leave a line
 * in calls, so a test can check their order as well as the result.
 */
#include "tests/support/fake_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace test_support {
namespace {

// The top segment FFFF with offset FFFF reaches byte 10FFEF, still inside these 110000 (hex)
// bytes, so a segment times 16 plus any 16-bit offset stays in the array.
constexpr size_t memory_size = (size_t{1} << 20) + 0x10000;  // 1 MiB and the wrap above it
constexpr int max_handles = 20;
// Files get the handles 5 to 19, so 15 can be open at once; the next create or open is refused
// with dos_too_many_open_files.
constexpr int first_file_handle = 5;  // 0 to 4 are the standard devices
// The clock of the fake: files made and written get 2025-01-01 00:00:00.
constexpr uint16_t now_date = ((2025 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t now_time = 0;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string upper_text(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// DOS 8.3 matching: "?" matches any one character (or none at the end of a
// part), "*" the rest of the part; base name and extension match separately.
bool part_matches(std::string_view pattern, std::string_view name) {
    // Each pattern character uses up one name character. "A?" matches A and AB but not ABC, since
    // i ends at 2 with a third character left. Case is not folded here, as find_first passes a
    // pattern and names that are upper case already.
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (pattern[i] == '?') continue;
        if (i >= name.size() || pattern[i] != name[i]) return false;
    }
    return i >= name.size();
}

bool name_matches(std::string_view pattern, std::string_view name) {
    auto split = [](std::string_view s) {
        // The split is at the first dot, and a missing extension counts as empty. So *.* finds
        // README too, because * matches the empty part, while * alone finds just names with an
        // empty extension.
        size_t dot = s.find('.');
        if (dot == std::string_view::npos) return std::pair{s, std::string_view{}};
        return std::pair{s.substr(0, dot), s.substr(dot + 1)};
    };
    auto [pb, pe] = split(pattern);
    auto [nb, ne] = split(name);
    return part_matches(pb, nb) && part_matches(pe, ne);
}

}  // namespace

FakeServices::FakeServices() : memory_(memory_size, 0) {
    add_drive('C');
    // As in DOS, the default DTA lies over the command tail at PSP offset 80h, so a find_first
    // before any set_dta overwrites the tail.
    dta_ = platform::DosBuffer{memory_.data() + psp * 16 + 0x80};
    set_command_tail("");
    set_environment({"COMSPEC=C:\\COMMAND.COM"}, "C:\\SCRIBX.EXE");
    memory_[psp * 16] = 0xCD;  // INT 20h, as every PSP starts
    memory_[psp * 16 + 1] = 0x20;
}

FakeServices::~FakeServices() = default;

void FakeServices::log(std::string line) { calls.push_back(std::move(line)); }

int FakeServices::count_calls(std::string_view prefix) const {
    // Compares the starts of the lines, so "create_file" counts failed creates too, and a path in
    // the prefix has to be spelled as the program passed it.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
        return std::string_view(c).substr(0, prefix.size()) == prefix;
    }));
}

// ---- drives and files ------------------------------------------------------

void FakeServices::add_drive(char letter) {
    letter = upper(letter);
    FakeFile root;
    root.directory = true;
    // The root's key is the bare drive, C: without a backslash, so that a child's key is always
    // the parent's key, a backslash and the name. Adding a drive a second time resets its current
    // directory but keeps the files under it.
    nodes_[std::string(1, letter) + ":"] = root;
    current_directory_[letter] = "";
}

void FakeServices::set_current_drive(char letter) { current_drive_ = upper(letter); }

void FakeServices::set_current_directory(char letter, const std::string& directory) {
    letter = upper(letter);
    std::string d = upper_text(directory);
    if (d == "\\") d.clear();
    current_directory_[letter] = d;
    put_directory(std::string(1, letter) + ":" + (d.empty() ? "\\" : d));
}

// Turns a DOS path into a key without asking whether the file exists; just the drive has to be
// known. With C: current in \WORK, "..\a.txt" starts from WORK, loses it to the two dots and ends
// as key C:\A.TXT, parent C: and leaf A.TXT. For a root the leaf is empty and the parent is the
// root itself, so callers that need a file name test the leaf. On an error the key is empty.
FakeServices::Resolved FakeServices::resolve(const char* path) const {
    std::string_view p(path);
    char drive = current_drive_;
    if (p.size() >= 2 && p[1] == ':') {
        drive = upper(p[0]);
        p.remove_prefix(2);
    }
    std::string root = std::string(1, drive) + ":";
    if (!nodes_.count(root)) return {platform::dos_path_not_found, "", "", ""};
    std::vector<std::string> parts;
    if (!p.empty() && is_separator(p[0])) {
        p.remove_prefix(1);
    } else {
        auto it = current_directory_.find(drive);
        std::string_view cur = it == current_directory_.end() ? std::string_view() : std::string_view(it->second);
        // Cuts \A\B into A and B: each round drops the leading backslash and leaves the next one
        // in place for the round after.
        while (!cur.empty()) {
            cur.remove_prefix(1);
            size_t n = cur.find('\\');
            parts.emplace_back(cur.substr(0, n));
            cur = n == std::string_view::npos ? std::string_view{} : cur.substr(n);
        }
    }
    while (!p.empty()) {
        size_t n = 0;
        while (n < p.size() && !is_separator(p[n])) ++n;
        std::string comp = upper_text(p.substr(0, n));
        bool more = n < p.size();
        p.remove_prefix(more ? n + 1 : n);
        if (comp.empty() || (more && p.empty())) return {platform::dos_path_not_found, "", "", ""};
        if (comp == ".") continue;
        if (comp == "..") {
            // At the root there is nothing left to remove, so two dots stay there without an
            // error.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    Resolved r{0, root, root, ""};
    for (size_t i = 0; i < parts.size(); ++i) {
        // The parent is the key as it stands just before the last name is added.
        if (i + 1 == parts.size()) r.parent = r.key;
        r.key += "\\" + parts[i];
    }
    if (!parts.empty()) r.leaf = parts.back();
    return r;
}

FakeFile* FakeServices::node(const std::string& key) {
    auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : &it->second;
}

bool FakeServices::folder_exists(const std::string& key) const {
    auto it = nodes_.find(key);
    return it != nodes_.end() && it->second.directory;
}

void FakeServices::put_directory(const std::string& path) {
    Resolved r = resolve(path.c_str());
    if (r.error) {
        ADD_FAILURE() << "FakeServices::put_directory: bad path " << path;
        return;
    }
    // Makes the folders from the top down: for C:\A\B first C:\A, then, with end at npos, the
    // whole key. A root holds no backslash, so the loop does nothing for it. Folders that exist
    // keep their date, as just the flag is set.
    for (size_t at = r.key.find('\\'); at != std::string::npos; at = r.key.find('\\', at + 1)) {
        size_t end = r.key.find('\\', at + 1);
        nodes_[r.key.substr(0, end)].directory = true;
    }
}

// Test setup goes past the services: it logs nothing, takes no free bytes and counts towards no
// fault. A file already there is replaced.
void FakeServices::put_file(const std::string& path, const std::vector<uint8_t>& bytes,
                            uint8_t attributes, uint16_t date, uint16_t time) {
    Resolved r = resolve(path.c_str());
    if (r.error || r.leaf.empty()) {
        ADD_FAILURE() << "FakeServices::put_file: bad path " << path;
        return;
    }
    // A parent of two characters is a drive root, which resolve has already found. Deeper parents
    // are made first, because the services refuse a path whose folder does not exist.
    if (r.parent.size() > 2) put_directory(r.parent);
    FakeFile& f = nodes_[r.key];
    f.directory = false;
    f.bytes = bytes;
    f.attributes = attributes;
    f.date = date;
    f.time = time;
}

void FakeServices::put_file(const std::string& path, std::string_view bytes, uint8_t attributes,
                            uint16_t date, uint16_t time) {
    put_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()), attributes, date, time);
}

const FakeFile* FakeServices::find(const std::string& path) const {
    Resolved r = resolve(path.c_str());
    if (r.error) return nullptr;
    auto it = nodes_.find(r.key);
    return it == nodes_.end() ? nullptr : &it->second;
}

// A missing file and an empty one both give an empty string; find tells them apart.
std::string FakeServices::contents(const std::string& path) const {
    const FakeFile* f = find(path);
    if (!f) return "";
    return std::string(f->bytes.begin(), f->bytes.end());
}

std::vector<std::string> FakeServices::listing() const {
    std::vector<std::string> out;
    for (const auto& [key, f] : nodes_) {
        if (key.size() == 2) continue;
        // The added backslash takes part in the sort: folder C:\A comes after file C:\A.TXT, since
        // a dot is 2E and a backslash 5C.
        out.push_back(f.directory ? key + "\\" : key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// exit itself closes nothing, so after a run this tells how many files the program left open.
int FakeServices::open_handles() const { return static_cast<int>(handles_.size()); }

// ---- process ---------------------------------------------------------------

void FakeServices::set_command_tail(std::string_view tail) {
    // The count byte, 126 characters and the closing 0D fill the 128 bytes at PSP offset 80h
    // exactly. The count leaves the 0D out.
    if (tail.size() > 126) {
        ADD_FAILURE() << "FakeServices::set_command_tail: more than 126 bytes";
        tail = tail.substr(0, 126);
    }
    uint8_t* p = memory_.data() + psp * 16 + 0x80;
    std::memset(p, 0, 128);
    p[0] = static_cast<uint8_t>(tail.size());
    std::memcpy(p + 1, tail.data(), tail.size());
    p[1 + tail.size()] = 0x0D;
}

void FakeServices::set_environment(const std::vector<std::string>& strings,
                                   const std::string& program_path) {
    uint8_t* base = memory_.data() + environment * 16;
    // The environment lies below the PSP and must end where that begins, so the room is the
    // paragraphs between the two segments. Each string also needs one byte for its NUL, which the
    // memset has already written.
    constexpr size_t room = (psp - environment) * 16;
    std::memset(base, 0, room);
    size_t at = 0;
    auto put = [&](const std::string& s) {
        if (at + s.size() + 1 > room) {
            ADD_FAILURE() << "FakeServices::set_environment: environment too large";
            return;
        }
        std::memcpy(base + at, s.data(), s.size());
        at += s.size() + 1;
    };
    for (const std::string& s : strings) put(s);
    at += 1;  // the empty string that ends the strings
    if (!program_path.empty()) {
        // The count is a 16-bit word: its low byte is set here, its high byte is still zero from
        // the memset, and the path follows two bytes on.
        base[at] = 1;  // count of strings behind, as DOS 3 stores it
        at += 2;
        put(program_path);
    }
    // DOS programs find their environment through the segment word at PSP offset 2Ch.
    platform::SystemArea{memory_.data() + psp * 16}.put16(0x2C, environment);
}

void FakeServices::set_dos_version(uint8_t major, uint8_t minor) { version_ = {major, minor}; }

void FakeServices::set_largest_free(uint16_t paragraphs) { free_paragraphs_ = paragraphs; }

// ---- console ---------------------------------------------------------------

void FakeServices::type_keys(std::string_view keys) {
    for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}

// Counts just the console_out calls that follow, with 1 for the next one. Echoed keys and text
// written to handles 1 and 2 do not count, and 0 turns the break off.
void FakeServices::break_at_output(int nth) { outputs_to_break_ = nth; }

void FakeServices::console_out(uint8_t ch) {
    // The countdown rests at zero, so the break comes once. With 3 set, two characters reach the
    // transcript and ^C takes the place of the third.
    if (outputs_to_break_ > 0 && --outputs_to_break_ == 0) {
        transcript += "^C\r\n";
        if (!unfinished.empty()) {
            // Handles on the unfinished file are closed along with its removal, so that none is
            // left naming a file that is gone.
            for (auto it = handles_.begin(); it != handles_.end();)
                it = it->second.key == unfinished ? handles_.erase(it) : std::next(it);
            nodes_.erase(unfinished);
            log("break deletes " + unfinished);
        }
        // Throws ProgramExit, so control does not go on to the push_back below.
        exit(255);
    }
    transcript.push_back(static_cast<char>(ch));
}

uint8_t FakeServices::console_in_echo() {
    // A real console would wait here without end. FakeAbort ends the run instead, and run_program
    // returns -1 for it.
    if (keys_.empty()) {
        ADD_FAILURE() << "FakeServices: a key was read but no scripted key is left; transcript: "
                      << visible(transcript);
        throw FakeAbort{"no key"};
    }
    uint8_t k = keys_.front();
    keys_.pop_front();
    transcript.push_back(static_cast<char>(k));
    return k;
}

platform::DirectKey FakeServices::direct_console_in() {
    // An empty script is a normal answer here, unlike in console_in_echo, and a key that is taken
    // is not echoed.
    if (keys_.empty()) return {false, 0};
    uint8_t k = keys_.front();
    keys_.pop_front();
    return {true, k};
}

void FakeServices::buffered_input(uint8_t* buffer) {
    // Byte 0 holds the size, byte 1 receives the count and the text starts at byte 2. The size
    // includes the closing 0D, the count does not. With size 4 and the keys ABCDE and Enter, ABC
    // is stored, D and E are dropped, byte 1 becomes 3 and byte 5 the 0D. There is no line
    // editing: a backspace is stored like a letter.
    uint8_t size = buffer[0];
    uint8_t count = 0;
    for (;;) {
        if (keys_.empty()) {
            ADD_FAILURE() << "FakeServices: buffered input with no scripted key left";
            throw FakeAbort{"no key"};
        }
        uint8_t k = keys_.front();
        keys_.pop_front();
        if (k == 0x0D) break;
        if (size == 0 || count + 1 >= size) continue;  // DOS beeps and drops the key
        transcript.push_back(static_cast<char>(k));
        buffer[2 + count++] = k;
    }
    transcript.push_back('\r');
    buffer[1] = count;
    if (size > 0) buffer[2 + count] = 0x0D;
}

// ---- process services ------------------------------------------------------

platform::DosVersion FakeServices::dos_version() { return version_; }

uint16_t FakeServices::psp_segment() { return psp; }

platform::SystemArea FakeServices::system_area(uint16_t seg) {
    // Segment 0040 is the BIOS data area, and A000 upwards is video memory and ROM unless
    // allocate_memory has handed out blocks that far up. The failure does not stop the call, which
    // still returns plain bytes of memory_.
    bool machine = seg == 0x0040 || (seg >= 0xA000 && seg >= next_segment_);
    if (machine) ADD_FAILURE() << "FakeServices: segment " << std::hex << seg
                               << " is machine memory; override system_area()";
    return platform::SystemArea{memory_.data() + size_t{seg} * 16};
}

uint8_t* FakeServices::block_at(uint16_t seg) {
    // Handed-out memory lies from free_start up to next_segment_. The test is on that range as a
    // whole, so a segment in the middle of a block passes too.
    if (seg < free_start || seg >= next_segment_)
        ADD_FAILURE() << "FakeServices: segment " << std::hex << seg << " is no allocated block";
    return memory_.data() + size_t{seg} * 16;
}

platform::StateBlock FakeServices::state_block(uint16_t seg, uint16_t) { return block_at(seg); }
platform::InputBlock FakeServices::input_block(uint16_t seg) { return block_at(seg); }
platform::OutputBlock FakeServices::output_block(uint16_t seg) { return block_at(seg); }

platform::Result FakeServices::allocate_memory(uint16_t paragraphs) {
    char line[64];
    // As in DOS, a refusal carries the number of free paragraphs as its value, so a program can
    // ask for more than there is to learn how much it can get.
    if (paragraphs > free_paragraphs_) {
        std::snprintf(line, sizeof line, "allocate_memory %u -> error 8 (%u)", paragraphs,
                      free_paragraphs_);
        log(line);
        return {free_paragraphs_, platform::dos_insufficient_memory};
    }
    uint16_t seg = next_segment_;
    // Blocks are handed out upwards, one right behind the other: 100h paragraphs, which are 4096
    // bytes, move next_segment_ on by 100h.
    next_segment_ = static_cast<uint16_t>(next_segment_ + paragraphs);
    free_paragraphs_ = static_cast<uint16_t>(free_paragraphs_ - paragraphs);
    std::snprintf(line, sizeof line, "allocate_memory %u -> %04X", paragraphs, seg);
    log(line);
    return {seg, 0};
}

// Logs the request and reports success. The free count and next_segment_ stay as they are, so
// shrinking a block does not make a later allocation larger.
uint16_t FakeServices::resize_memory(uint16_t seg, uint16_t paragraphs) {
    char line[64];
    std::snprintf(line, sizeof line, "resize_memory %04X %u", seg, paragraphs);
    log(line);
    return 0;
}

platform::Result FakeServices::exec(const char* path, const platform::ExecParams&) {
    // ADD_FAILURE marks the test as failed without leaving the function, so a result is still
    // needed and the program runs on with it. The other services that ask for an override work the
    // same way.
    ADD_FAILURE() << "FakeServices: exec(" << path << ") is not implemented; override it";
    return {0, platform::dos_invalid_function};
}

uint16_t FakeServices::child_return_code() {
    ADD_FAILURE() << "FakeServices: child_return_code is not implemented; override it";
    return 0;
}

// A real exit does not return to its caller. The exception keeps that rule and unwinds the
// program's frames up to run_program.
void FakeServices::exit(uint8_t code) {
    log("exit " + std::to_string(code));
    throw ProgramExit{code};
}

platform::Result FakeServices::parse_filename(const char* text, uint8_t, uint8_t*) {
    ADD_FAILURE() << "FakeServices: parse_filename(" << text << ") is not implemented";
    return {0, 0xFF};
}

platform::CriticalErrorHandler FakeServices::critical_error_handler() { return critical_handler_; }

void FakeServices::set_critical_error_handler(platform::CriticalErrorHandler handler) {
    critical_handler_ = handler;
}

// ---- files -----------------------------------------------------------------

platform::Result FakeServices::create_file(const char* path, uint16_t attributes) {
    // Counted before any check, so a create that fails for another reason uses up a number as
    // well.
    ++creates_;
    auto done = [&](platform::Result r) {
        log(std::string("create_file ") + path +
            (r.error ? " -> error " + std::to_string(r.error) : " -> " + std::to_string(r.value)));
        return r;
    };
    // A planned fault wins over the path checks and leaves the disk alone: an existing file keeps
    // its contents.
    if (auto f = create_faults_.find(creates_); f != create_faults_.end())
        return done({0, f->second});
    Resolved r = resolve(path);
    if (r.error || r.leaf.empty() || !folder_exists(r.parent))
        return done({0, platform::dos_path_not_found});
    FakeFile* existing = node(r.key);
    if (existing && (existing->directory || (existing->attributes & platform::attr_read_only)))
        return done({0, platform::dos_access_denied});
    if (handles_.size() >= max_handles - first_file_handle)
        return done({0, platform::dos_too_many_open_files});
    // Overwriting gives the old contents back to the free space. This has to come before the node
    // is reset below, which loses the old size.
    if (existing) {
        auto it = free_bytes_.find(r.key[0]);
        if (it != free_bytes_.end()) it->second += existing->bytes.size();
    }
    FakeFile& f = nodes_[r.key];
    f = FakeFile{};
    // Drops bits 3 and 4, which in DOS mark a volume label and a directory; whether a node is a
    // folder is kept in its directory flag instead.
    f.attributes = static_cast<uint8_t>(attributes & 0x27);
    f.date = now_date;
    f.time = now_time;
    // Takes the lowest free number, as DOS does: with 5 and 7 in use the new handle is 6. The
    // limit checked above leaves at least one number up to 19. Mode 2 below allows both reading
    // and writing.
    uint16_t h = first_file_handle;
    while (handles_.count(h)) ++h;
    handles_[h] = Handle{r.key, 0, 2};
    return done({h, 0});
}

platform::Result FakeServices::open_file(const char* path, uint8_t mode) {
    auto done = [&](platform::Result r) {
        log(std::string("open_file ") + path + " " + std::to_string(mode) +
            (r.error ? " -> error " + std::to_string(r.error) : " -> " + std::to_string(r.value)));
        return r;
    };
    ++opens_;
    if (auto f = open_faults_.find(opens_); f != open_faults_.end()) return done({0, f->second});
    // The low three bits are the access: 0 reads, 1 writes, 2 does both. The sharing bits above
    // them are dropped, so 42h opens like 2.
    uint8_t access = mode & 7;
    if (access > 2) return done({0, platform::dos_invalid_access});
    Resolved r = resolve(path);
    // The order of the checks picks the error: a missing folder is reported before a missing file,
    // and a read-only file is refused just when the access includes writing.
    if (r.error || !folder_exists(r.parent)) return done({0, platform::dos_path_not_found});
    FakeFile* f = node(r.key);
    if (!f) return done({0, platform::dos_file_not_found});
    if (f->directory) return done({0, platform::dos_access_denied});
    if (access != 0 && (f->attributes & platform::attr_read_only))
        return done({0, platform::dos_access_denied});
    if (handles_.size() >= max_handles - first_file_handle)
        return done({0, platform::dos_too_many_open_files});
    uint16_t h = first_file_handle;
    while (handles_.count(h)) ++h;
    handles_[h] = Handle{r.key, 0, access};
    return done({h, 0});
}

uint16_t FakeServices::close_file(uint16_t handle) {
    log("close_file " + std::to_string(handle));
    // A second close of the same handle gives dos_invalid_handle, unless the number has been
    // handed out again in between.
    if (!handles_.erase(handle)) return platform::dos_invalid_handle;
    return 0;
}

platform::Result FakeServices::read_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) {
    auto done = [&](platform::Result r) {
        log("read_file " + std::to_string(handle) + " " + std::to_string(count) +
            (r.error ? " -> error " + std::to_string(r.error) : " -> " + std::to_string(r.value)));
        return r;
    };
    auto it = handles_.find(handle);
    if (it == handles_.end()) return done({0, platform::dos_invalid_handle});
    Handle& h = it->second;
    // Looked up on each call, because the file may have been deleted while the handle was open;
    // the handle then counts as invalid.
    FakeFile* f = node(h.key);
    if (!f || f->directory) return done({0, platform::dos_invalid_handle});
    if (h.mode == 1) return done({0, platform::dos_access_denied});
    // A fault sits at a byte offset and fails a read whose range covers it, with nothing copied
    // and the position kept. Offset 100 fails a read of 64 bytes at position 64, but not one at 0.
    // The sum is made in 64 bits, as seek_file can leave a position near the top of 32 bits.
    for (const ReadFault& fault : read_faults_) {
        if (fault.key == h.key && fault.offset >= h.position &&
            uint64_t{fault.offset} < uint64_t{h.position} + count)
            return done({0, fault.error});
    }
    // At or past the end n stays 0, which means end of file and is no error. In a file of 100
    // bytes, a read of 50 at position 80 gives 20.
    uint32_t n = 0;
    if (h.position < f->bytes.size())
        n = std::min<uint32_t>(count, static_cast<uint32_t>(f->bytes.size() - h.position));
    if (n) std::memcpy(buffer.ptr, f->bytes.data() + h.position, n);
    h.position += n;
    return done({static_cast<uint16_t>(n), 0});
}

platform::Result FakeServices::write_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) {
    // Console text is neither logged nor counted, so the numbers given to fail_write cover just
    // the writes to other handles.
    if (handle == 1 || handle == 2) {
        transcript.append(reinterpret_cast<const char*>(buffer.ptr), count);
        return {count, 0};
    }
    auto done = [&](platform::Result r) {
        log("write_file " + std::to_string(handle) + " " + std::to_string(count) +
            (r.error ? " -> error " + std::to_string(r.error) : " -> " + std::to_string(r.value)));
        return r;
    };
    ++writes_;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return done({0, platform::dos_invalid_handle});
    Handle& h = it->second;
    FakeFile* f = node(h.key);
    if (!f || f->directory) return done({0, platform::dos_invalid_handle});
    if (h.mode == 0) return done({0, platform::dos_access_denied});
    // The planned error comes after the handle checks but before a byte is stored, so file and
    // position stay as they were.
    if (auto fault = write_faults_.find(writes_); fault != write_faults_.end())
        return done({0, fault->second});
    if (count == 0) {  // DOS cuts or extends the file to the position
        f->bytes.resize(h.position);
        return done({0, 0});
    }
    uint64_t end = uint64_t{h.position} + count;
    uint32_t allowed = count;
    auto space = free_bytes_.find(h.key[0]);
    if (space != free_bytes_.end() && end > f->bytes.size()) {
        // Just growth needs free space, not bytes written over old ones. In a file of 100 bytes,
        // 50 bytes at position 90 end at 140 and grow it by 40; with 25 free, 15 are cut and 35
        // are written.
        uint64_t grow = end - std::max<uint64_t>(f->bytes.size(), h.position);
        if (grow > space->second) {
            uint64_t cut = grow - space->second;
            allowed = cut >= count ? 0 : static_cast<uint32_t>(count - cut);
        }
    }
    if (allowed) {
        uint64_t new_end = uint64_t{h.position} + allowed;
        if (new_end > f->bytes.size()) {
            // Charged before the resize, which changes the size this is worked out from. In the
            // example above the file ends at 125, and 125 - 100 uses up the 25 free bytes.
            if (space != free_bytes_.end()) space->second -= new_end - f->bytes.size();
            f->bytes.resize(new_end);
        }
        std::memcpy(f->bytes.data() + h.position, buffer.ptr, allowed);
        h.position = static_cast<uint32_t>(new_end);
    }
    // A write that gets here stamps the file, even when it was cut to nothing. A program that
    // restores a date must therefore call set_file_time after its last write.
    f->date = now_date;
    f->time = now_time;
    // A full disk is not reported as an error, as in DOS: the caller sees it from a count below
    // the one it asked for.
    return done({static_cast<uint16_t>(allowed), 0});
}

uint16_t FakeServices::delete_file(const char* path) {
    auto done = [&](uint16_t e) {
        log(std::string("delete_file ") + path + (e ? " -> error " + std::to_string(e) : ""));
        return e;
    };
    Resolved r = resolve(path);
    if (r.error || !folder_exists(r.parent)) return done(platform::dos_path_not_found);
    FakeFile* f = node(r.key);
    if (!f) return done(platform::dos_file_not_found);
    if (f->directory || (f->attributes & platform::attr_read_only))
        return done(platform::dos_access_denied);
    auto space = free_bytes_.find(r.key[0]);
    // f points into the node, so its size has to be read before the erase.
    if (space != free_bytes_.end()) space->second += f->bytes.size();
    nodes_.erase(r.key);
    return done(0);
}

platform::Result32 FakeServices::seek_file(uint16_t handle, int32_t offset,
                                           platform::SeekOrigin origin) {
    auto done = [&](platform::Result32 r) {
        log("seek_file " + std::to_string(handle) + " " + std::to_string(offset) + " " +
            std::to_string(origin) +
            (r.error ? " -> error " + std::to_string(r.error) : " -> " + std::to_string(r.value)));
        return r;
    };
    auto it = handles_.find(handle);
    if (it == handles_.end()) return done({0, platform::dos_invalid_handle});
    Handle& h = it->second;
    FakeFile* f = node(h.key);
    if (!f) return done({0, platform::dos_invalid_handle});
    // The sum is made in 64 bits and then cut to 32, so it cannot overflow on the way. In a file
    // of 10 bytes, -20 from the end gives position FFFFFFF6, where a read returns 0 bytes.
    int64_t base = 0;
    switch (origin) {
        case platform::seek_set: base = 0; break;
        case platform::seek_cur: base = h.position; break;
        case platform::seek_end: base = static_cast<int64_t>(f->bytes.size()); break;
        default: return done({0, platform::dos_invalid_function});
    }
    // DOS keeps any 32-bit position, a "negative" one included.
    h.position = static_cast<uint32_t>(base + offset);
    return done({h.position, 0});
}

platform::FileTime FakeServices::get_file_time(uint16_t handle) {
    auto it = handles_.find(handle);
    FakeFile* f = it == handles_.end() ? nullptr : node(it->second.key);
    if (!f) return {0, 0, platform::dos_invalid_handle};
    return {f->date, f->time, 0};
}

uint16_t FakeServices::set_file_time(uint16_t handle, uint16_t date, uint16_t time) {
    // The log shows the packed words in decimal: the date 2025-01-01 reads 23073.
    log("set_file_time " + std::to_string(handle) + " " + std::to_string(date) + " " +
        std::to_string(time));
    auto it = handles_.find(handle);
    FakeFile* f = it == handles_.end() ? nullptr : node(it->second.key);
    if (!f) return platform::dos_invalid_handle;
    f->date = date;
    f->time = time;
    return 0;
}

platform::DosBuffer FakeServices::get_dta() { return dta_; }

void FakeServices::set_dta(platform::DosBuffer dta) { dta_ = dta; }

uint16_t FakeServices::find_first(const char* path, uint16_t attributes) {
    auto done = [&](uint16_t e) {
        log(std::string("find_first ") + path + " " + std::to_string(attributes) +
            (e ? " -> error " + std::to_string(e) : ""));
        return e;
    };
    Resolved r = resolve(path);
    if (r.error || r.leaf.empty() || !folder_exists(r.parent)) return done(platform::dos_path_not_found);
    // Hidden files, system files and folders are passed over unless attributes asks for them.
    // Other bits, such as read-only, do not keep a file out.
    const uint8_t hidden_bits = platform::attr_hidden | platform::attr_system | platform::attr_directory;
    std::string prefix = r.parent + "\\";
    for (const auto& [key, f] : nodes_) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        // What is left behind the folder's prefix is the name. A backslash in it means the node
        // lies in a deeper folder.
        std::string leaf = key.substr(prefix.size());
        if (leaf.find('\\') != std::string::npos || !name_matches(r.leaf, leaf)) continue;
        uint8_t attr = static_cast<uint8_t>(f.attributes | (f.directory ? platform::attr_directory : 0));
        if ((attr & hidden_bits) & ~attributes) continue;
        const platform::SystemArea d{dta_.ptr};
        d.put8(platform::dta_attribute, attr);
        d.put16(platform::dta_time, f.time);
        d.put16(platform::dta_date, f.date);
        uint32_t size = static_cast<uint32_t>(f.bytes.size());
        // The size goes in as two 16-bit words, the low one first: 70000, or 11170h, becomes 1170h
        // and 1.
        d.put16(platform::dta_size, static_cast<uint16_t>(size));
        d.put16(platform::dta_size + 2, static_cast<uint16_t>(size >> 16));
        // Writes all 13 bytes, up to 12 characters and zeros behind them, so nothing of an
        // earlier, longer name stays in the DTA.
        for (uint16_t i = 0; i < 13; ++i)
            d.put8(static_cast<uint16_t>(platform::dta_name + i),
                   i < leaf.size() && i < 12 ? static_cast<uint8_t>(leaf[i]) : 0);
        return done(0);
    }
    // Nothing has been written to the DTA on this way out, so it still holds what an earlier
    // search left.
    return done(platform::dos_no_more_files);
}

uint16_t FakeServices::make_directory(const char* path) {
    auto done = [&](uint16_t e) {
        log(std::string("make_directory ") + path + (e ? " -> error " + std::to_string(e) : ""));
        return e;
    };
    Resolved r = resolve(path);
    if (r.error) return done(platform::dos_path_not_found);
    // Tested before the parent folder, so a root or a name already taken, by a file or a folder,
    // gives access denied.
    if (r.leaf.empty() || node(r.key)) return done(platform::dos_access_denied);
    if (!folder_exists(r.parent)) return done(platform::dos_path_not_found);
    FakeFile d;
    d.directory = true;
    d.date = now_date;
    d.time = now_time;
    nodes_[r.key] = d;
    return done(0);
}

uint16_t FakeServices::change_directory(const char* path) {
    auto done = [&](uint16_t e) {
        log(std::string("change_directory ") + path + (e ? " -> error " + std::to_string(e) : ""));
        return e;
    };
    Resolved r = resolve(path);
    if (r.error || !folder_exists(r.key)) return done(platform::dos_path_not_found);
    // Without its drive the key is \A\B, or empty for a root, which is the form resolve reads
    // back. A path on another drive changes that drive's directory, while the current drive stays.
    current_directory_[r.key[0]] = r.key.substr(2);
    return done(0);
}

// ---- faults ----------------------------------------------------------------

void FakeServices::fail_create(int nth, uint16_t error) { create_faults_[nth] = error; }
// The numbers for create, open and write faults count calls over the life of the object, not from
// the moment the fault is set. A second fault for the same number replaces the first.
void FakeServices::fail_open(int nth, uint16_t error) { open_faults_[nth] = error; }
void FakeServices::fail_write(int nth, uint16_t error) { write_faults_[nth] = error; }
// A drive without an entry here is taken to have room for everything, as the services look for a
// limit before they count.
void FakeServices::set_free_bytes(char drive, uint32_t bytes) { free_bytes_[upper(drive)] = bytes; }

void FakeServices::fail_read_at(const std::string& path, uint32_t offset, uint16_t error) {
    Resolved r = resolve(path.c_str());
    if (r.error) ADD_FAILURE() << "FakeServices::fail_read_at: bad path " << path;
    // The key is worked out now, so a relative path means the directory current at this call. The
    // fault is not used up: a repeated read over the offset fails again.
    read_faults_.push_back({r.key, offset, error});
}

// ---- machine parts: a test that reaches them must override them ------------

platform::Result FakeServices::same_file(uint16_t handle, const char* path) {
    auto it = handles_.find(handle);
    const Resolved r = resolve(path);
    // Compares keys, so a.txt and C:\A.TXT are the same file while the root of C: is current. The
    // value is 1 or 0, and a bad handle is reported before a bad path.
    const platform::Result result = it == handles_.end() ? platform::Result{0, platform::dos_invalid_handle}
                                    : r.error                ? platform::Result{0, r.error}
                                                             : platform::Result{it->second.key == r.key, 0};
    log("same_file " + std::to_string(handle) + " " + path + " -> " +
        (result.error ? "error " + std::to_string(result.error) : std::to_string(result.value)));
    return result;
}

void FakeServices::set_unfinished_file(uint16_t handle, const char* path) {
    log("set_unfinished_file " + std::to_string(handle) + " " + (path ? path : "none"));
    // Kept for the break in console_out, which deletes the file under this key. A null path clears
    // it, and so does one that does not resolve, since its key is empty. The handle is just
    // logged.
    unfinished = path ? resolve(path).key : std::string();
}

platform::DiskFree FakeServices::disk_free_space(uint8_t drive) {
    ADD_FAILURE() << "FakeServices: disk_free_space(" << int(drive) << ") is not implemented";
    return {0xFFFF, 0, 0, 0};
}
platform::VideoMode FakeServices::video_mode() {
    ADD_FAILURE() << "FakeServices: video_mode is not implemented";
    return {3, 80, 0};
}
void FakeServices::set_cursor(uint8_t, uint8_t, uint8_t) {
    ADD_FAILURE() << "FakeServices: set_cursor is not implemented";
}
void FakeServices::scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    ADD_FAILURE() << "FakeServices: scroll_up is not implemented";
}
void FakeServices::teletype(uint8_t, uint8_t) {
    ADD_FAILURE() << "FakeServices: teletype is not implemented";
}
uint8_t FakeServices::ega_information(uint8_t bl) {
    ADD_FAILURE() << "FakeServices: ega_information is not implemented";
    return bl;
}
uint8_t FakeServices::in_port(uint16_t port) {
    ADD_FAILURE() << "FakeServices: in_port(" << port << ") is not implemented";
    return 0;
}
void FakeServices::disable_interrupts() {
    ADD_FAILURE() << "FakeServices: disable_interrupts is not implemented";
}
void FakeServices::enable_interrupts() {
    ADD_FAILURE() << "FakeServices: enable_interrupts is not implemented";
}

// ---- helpers ---------------------------------------------------------------

int run_program(FakeServices& services, void (*entry)(platform::Services&)) {
    try {
        // The two handlers below take the exceptions of the fake itself; any other exception
        // passes through to the test.
        entry(services);
    } catch (const ProgramExit& e) {
        return e.code;
    } catch (const FakeAbort&) {
        // Exit codes run from 0 to 255, so -1 cannot be taken for one. The key readers record
        // their failure before they throw, so none is added here.
        return -1;
    }
    ADD_FAILURE() << "the program returned without calling exit";
    return -1;
}

std::string visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Bytes above 7F are negative where char is signed and would pass for control characters
        // in formatting; as uint8_t, E9 prints with just its two digits.
        uint8_t b = static_cast<uint8_t>(c);
        if (b == 0x0A) {
            // A real line break follows the tag, so a long transcript still reads line by line in
            // a failure message.
            out += "<0A>\n";
        } else if (b < 0x20 || b > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace test_support
