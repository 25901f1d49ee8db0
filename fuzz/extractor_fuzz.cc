// Fuzz target for the self-extractor as a whole: the driver run from its
// entry to its exit over an in-memory DOS machine, with the fuzz input as
// the archive behind the program.
//
// The first bytes of the input choose the run (switches or a raw command
// tail, the target directory, DOS version, memory, files already on the
// disk, one injected DOS failure, the keys typed); the rest is either the
// archive's bytes as they are or, in builder mode, a list of operations that
// lay out entries (stored with their right CRC-16, or packed by our own
// method 10/11 encoders), garbage, end markers and extended records, so that
// sound archives are as common as damaged ones (fuzz/built_archive.h).
//
// Checked on every run, each failure an abort:
// - no access outside a block the machine handed out: the program segment
//   prefix, the environment and every memory block are separate heap buffers
//   of exactly their size, and every read gives exactly the count asked into
//   the caller's buffer, so AddressSanitizer sees any overrun;
// - nothing is created, written, made or deleted outside the target
//   directory that the command tail names (directories on the way to it
//   excepted), the running program's own file is never touched, and only
//   files created in this run are deleted;
// - every output file is closed when the program ends; the exit code is one
//   of 0, 1, 2, 7 (or 0 after "Continue?" answered N);
// - the run ends within a bounded number of service calls (no hang), and
//   the program never calls a service the extractor has no use for.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extractor/driver.h"
#include "fuzz/built_archive.h"
#include "platform/services.h"

namespace {

using fuzz_support::Input;

[[noreturn]] void fail(const char* why, const std::string& detail = "") {
    __builtin_fprintf(stderr, "extractor_fuzz: %s %s\n", why, detail.c_str());
    std::abort();
}

// The program ended through DOS function 4Ch (or the keys ran out).
struct ProgramEnded {
    uint8_t code;
};

constexpr uint8_t keys_ran_out = 0xFF;  // the code of a run that waited for a key in vain
constexpr uint64_t call_limit = 4000000;
constexpr uint16_t psp_segment_value = 0x0100;
constexpr uint16_t environment_segment = 0x0060;
constexpr uint16_t first_block_segment = 0x1000;
constexpr const char* own_key = "C:\\FUZZ.EXE";

struct Node {
    bool directory = false;
    std::vector<uint8_t> bytes;  // kept for the own file only; others keep their size
    uint32_t size = 0;
    uint8_t attributes = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};

struct OpenHandle {
    std::string key;
    uint32_t position = 0;
    bool writable = false;
};

// One DOS failure to give instead of the real result.
struct Fault {
    uint8_t kind = 0;  // 0 none, 1 read, 2 write, 3 create, 4 open, 5 seek, 6 short write
    uint16_t nth = 0;
    uint16_t code = 0;
};

class Machine final : public platform::Services {
public:
    Machine() {
        nodes_["C:"].directory = true;
        nodes_["D:"].directory = true;
    }

    // ---- set-up -------------------------------------------------------------
    void set_tail(const std::vector<uint8_t>& tail) {
        psp_.assign(256, 0);
        const size_t n = tail.size() < 126 ? tail.size() : 126;
        psp_[0x80] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; ++i) psp_[0x81 + i] = tail[i];
        psp_[0x81 + n] = 0x0D;
        psp_[0x2C] = static_cast<uint8_t>(environment_segment);
        psp_[0x2D] = static_cast<uint8_t>(environment_segment >> 8);
    }
    void set_environment(bool with_path) {
        const char strings[] = "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0";
        environment_.assign(strings, strings + sizeof strings);  // ends in the empty string
        if (with_path) {
            environment_.push_back(1);
            environment_.push_back(0);
            for (const char* p = own_key; *p; ++p) environment_.push_back(static_cast<uint8_t>(*p));
            environment_.push_back(0);
        }
    }
    void set_dos_version(uint8_t major) { version_ = platform::DosVersion{major, 0}; }
    void set_largest_free(uint16_t paragraphs) { free_ = paragraphs; }
    void set_fault(const Fault& f) { fault_ = f; }
    void type_keys(const std::vector<uint8_t>& keys) { keys_ = keys; }
    void put(const std::string& key, Node node) { nodes_[key] = std::move(node); }
    // The output of the run must stay below this folder ("C:" for a root).
    void set_target(const std::string& key, bool known) {
        target_ = key;
        target_known_ = known;
    }
    // A folder that the target's own spelling passes through ("C:\B" of
    // "C:\B\..\A"): the user named it, so the program may make it.
    void allow_directory(const std::string& key) { allowed_directories_.insert(key); }
    const std::map<std::string, Node>& nodes() const { return nodes_; }

    // Key of a DOS path ("C:\DIR\NAME", "C:" for a root), or an error.
    struct Resolved {
        uint16_t error;
        std::string key;
        std::string parent;
    };
    // Without strict, names are not checked, only taken apart: the form the
    // target directory has whatever it holds.
    Resolved resolve(const char* path, bool strict = true) const {
        if (path == nullptr) return {platform::dos_path_not_found, "", ""};
        std::string text(path);
        char drive = 'C';
        if (text.size() >= 2 && text[1] == ':') {
            drive = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 0x20 : text[0]);
            text = text.substr(2);
            if (drive != 'C' && drive != 'D') return {platform::dos_invalid_drive, "", ""};
        }
        std::vector<std::string> parts;  // the current directory is each drive's root
        size_t i = 0;
        while (i <= text.size()) {
            size_t end = i;
            while (end < text.size() && text[end] != '\\' && text[end] != '/') ++end;
            std::string part = text.substr(i, end - i);
            i = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return {platform::dos_path_not_found, "", ""};
                parts.pop_back();
                continue;
            }
            if (strict && part.size() > 12) return {platform::dos_path_not_found, "", ""};
            for (char& c : part) {
                const uint8_t u = static_cast<uint8_t>(c);
                if (strict && (u <= 0x20 || std::strchr("\"*+,;<=>?[]|:", c) != nullptr))
                    return {platform::dos_path_not_found, "", ""};
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
            }
            parts.push_back(part);
        }
        std::string key(1, drive);
        key += ':';
        std::string parent;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k + 1 == parts.size()) parent = key;
            key += "\\" + parts[k];
        }
        return {0, key, parent};
    }

    void check_no_open_outputs() const {
        for (const auto& [h, o] : handles_)
            if (o.writable) fail("output file left open at exit:", o.key);
        if (!unfinished_.empty()) fail("a file was still marked unfinished at exit:", unfinished_);
    }

    // ---- platform::Services ------------------------------------------------
    void console_out(uint8_t) override {
        count();
        ++console_bytes_;
    }
    uint8_t console_in_echo() override {
        count();
        if (next_key_ >= keys_.size()) throw ProgramEnded{keys_ran_out};
        return keys_[next_key_++];
    }
    platform::DirectKey direct_console_in() override { fail("direct_console_in"); }
    void buffered_input(uint8_t*) override { fail("buffered_input"); }

    platform::DosVersion dos_version() override {
        count();
        return version_;
    }
    uint16_t psp_segment() override { return psp_segment_value; }
    platform::SystemArea system_area(uint16_t seg) override {
        if (seg == psp_segment_value) return platform::SystemArea{psp_.data()};
        if (seg == environment_segment) return platform::SystemArea{environment_.data()};
        fail("system area of no such segment");
    }
    platform::StateBlock state_block(uint16_t seg, uint16_t) override { return block(seg); }
    platform::InputBlock input_block(uint16_t seg) override { return block(seg); }
    platform::OutputBlock output_block(uint16_t seg) override { return block(seg); }
    uint8_t* block(uint16_t seg) {
        const auto it = blocks_.find(seg);
        if (it == blocks_.end()) fail("segment of no block");
        return it->second->data();
    }
    platform::Result allocate_memory(uint16_t paragraphs) override {
        count();
        if (paragraphs == 0 || paragraphs > free_) return platform::Result{free_, platform::dos_insufficient_memory};
        const uint16_t seg = next_segment_;
        blocks_[seg] = std::make_unique<std::vector<uint8_t>>(size_t{paragraphs} * 16, 0xCC);
        next_segment_ = static_cast<uint16_t>(next_segment_ + 0x1000);
        free_ = static_cast<uint16_t>(free_ - paragraphs - 1 > 0 ? free_ - paragraphs - 1 : 0);
        return platform::Result{seg, 0};
    }
    uint16_t resize_memory(uint16_t seg, uint16_t) override {
        count();
        if (seg != psp_segment_value) fail("resize of another block");
        return 0;
    }
    platform::Result exec(const char*, const platform::ExecParams&) override { fail("exec"); }
    uint16_t child_return_code() override { fail("child_return_code"); }
    [[noreturn]] void exit(uint8_t code) override { throw ProgramEnded{code}; }
    platform::Result parse_filename(const char*, uint8_t, uint8_t*) override { fail("parse_filename"); }
    platform::CriticalErrorHandler critical_error_handler() override { fail("critical_error_handler"); }
    void set_critical_error_handler(platform::CriticalErrorHandler) override { fail("set_critical_error_handler"); }

    platform::Result create_file(const char* path, uint16_t attributes) override {
        count();
        if (faulted(3)) return platform::Result{0, fault_.code};
        const Resolved r = resolve(path);
        if (r.error) return platform::Result{0, r.error};
        must_be_inside(r.key, "create_file");
        const auto parent = nodes_.find(r.parent);
        if (parent == nodes_.end() || !parent->second.directory)
            return platform::Result{0, platform::dos_path_not_found};
        auto it = nodes_.find(r.key);
        if (it != nodes_.end() && (it->second.directory || (it->second.attributes & platform::attr_read_only)))
            return platform::Result{0, platform::dos_access_denied};
        Node& n = nodes_[r.key];
        n = Node{};
        n.attributes = static_cast<uint8_t>(attributes);
        created_.insert(r.key);
        return new_handle(r.key, true);
    }
    platform::Result open_file(const char* path, uint8_t mode) override {
        count();
        if (faulted(4)) return platform::Result{0, fault_.code};
        if (mode != 0) fail("open for writing");
        const Resolved r = resolve(path);
        if (r.error) return platform::Result{0, r.error};
        const auto it = nodes_.find(r.key);
        if (it == nodes_.end()) return platform::Result{0, platform::dos_file_not_found};
        if (it->second.directory) return platform::Result{0, platform::dos_access_denied};
        return new_handle(r.key, false);
    }
    uint16_t close_file(uint16_t handle) override {
        count();
        return handles_.erase(handle) ? 0 : platform::dos_invalid_handle;
    }
    platform::Result read_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count_asked) override {
        count();
        OpenHandle* h = handle_of(handle);
        if (h == nullptr) return platform::Result{0, platform::dos_invalid_handle};
        if (h->writable) fail("read from an output file");
        if (faulted(1)) return platform::Result{0, fault_.code};
        const Node& n = nodes_.at(h->key);
        const uint32_t size = static_cast<uint32_t>(n.bytes.size());
        const uint32_t have = h->position < size ? size - h->position : 0;
        const uint16_t done = static_cast<uint16_t>(have < count_asked ? have : count_asked);
        // The whole count is written, as a DOS read may fill the buffer
        // before it knows how much it gives: an overrun shows at once.
        std::vector<uint8_t> staged(count_asked, 0xA5);
        if (done) std::memcpy(staged.data(), n.bytes.data() + h->position, done);
        if (count_asked) std::memcpy(buffer.ptr, staged.data(), count_asked);
        h->position += done;
        return platform::Result{done, 0};
    }
    platform::Result write_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count_given) override {
        count();
        OpenHandle* h = handle_of(handle);
        if (h == nullptr) return platform::Result{0, platform::dos_invalid_handle};
        if (!h->writable) return platform::Result{0, platform::dos_access_denied};
        if (h->key == own_key) fail("write to the program's own file");
        if (faulted(2)) return platform::Result{0, fault_.code};
        uint16_t done = count_given;
        if (fault_.kind == 6 && written_ + done > fault_.nth * 97u)
            done = static_cast<uint16_t>(written_ >= fault_.nth * 97u ? 0 : fault_.nth * 97u - written_);
        // Every byte given is looked at, so a span beyond the block shows.
        volatile uint8_t sink = 0;
        for (uint16_t i = 0; i < count_given; ++i) sink = static_cast<uint8_t>(sink ^ buffer.ptr[i]);
        written_ += done;
        Node& n = nodes_.at(h->key);
        h->position += done;
        if (h->position > n.size) n.size = h->position;
        return platform::Result{done, 0};
    }
    uint16_t delete_file(const char* path) override {
        count();
        const Resolved r = resolve(path);
        if (r.error) return r.error;
        if (created_.count(r.key) == 0) fail("delete of a file not created in this run:", r.key);
        for (const auto& [h, o] : handles_)
            if (o.key == r.key) fail("delete of an open file:", r.key);
        if (nodes_.erase(r.key) == 0) return platform::dos_file_not_found;
        return 0;
    }
    platform::Result32 seek_file(uint16_t handle, int32_t offset, platform::SeekOrigin origin) override {
        count();
        OpenHandle* h = handle_of(handle);
        if (h == nullptr) return platform::Result32{0, platform::dos_invalid_handle};
        if (faulted(5)) return platform::Result32{0, fault_.code};
        const Node& n = nodes_.at(h->key);
        int64_t base = origin == platform::seek_set ? 0
                       : origin == platform::seek_cur ? int64_t{h->position}
                                                      : int64_t{static_cast<uint32_t>(n.bytes.size())};
        const int64_t to = base + offset;
        if (to < 0 || to > 0xFFFFFFFFll) return platform::Result32{0, platform::dos_seek_error};
        h->position = static_cast<uint32_t>(to);
        return platform::Result32{h->position, 0};
    }
    platform::FileTime get_file_time(uint16_t handle) override {
        count();
        OpenHandle* h = handle_of(handle);
        if (h == nullptr) return platform::FileTime{0, 0, platform::dos_invalid_handle};
        const Node& n = nodes_.at(h->key);
        return platform::FileTime{n.date, n.time, 0};
    }
    uint16_t set_file_time(uint16_t handle, uint16_t date, uint16_t time) override {
        count();
        OpenHandle* h = handle_of(handle);
        if (h == nullptr) return platform::dos_invalid_handle;
        if (!h->writable) fail("date set on the program's own file");
        Node& n = nodes_.at(h->key);
        n.date = date;
        n.time = time;
        return 0;
    }
    platform::DosBuffer get_dta() override { return dta_; }
    void set_dta(platform::DosBuffer dta) override { dta_ = dta; }
    uint16_t find_first(const char* path, uint16_t attributes) override {
        count();
        if (dta_.ptr == nullptr) fail("find_first without a transfer area of the program's own");
        const Resolved r = resolve(path);
        if (r.error) return r.error;
        const auto it = nodes_.find(r.key);
        if (it == nodes_.end() || r.parent.empty()) return platform::dos_file_not_found;
        const Node& n = it->second;
        if (n.directory && !(attributes & platform::attr_directory)) return platform::dos_file_not_found;
        // The whole 43-byte record, as DOS writes it.
        const platform::SystemArea record{dta_.ptr};
        for (uint16_t i = 0; i < platform::dta_record_size; ++i) record.put8(i, 0);
        record.put8(platform::dta_attribute,
                    static_cast<uint8_t>(n.attributes | (n.directory ? platform::attr_directory : 0)));
        record.put16(platform::dta_time, n.time);
        record.put16(platform::dta_date, n.date);
        const uint32_t size = n.bytes.empty() ? n.size : static_cast<uint32_t>(n.bytes.size());
        record.put16(platform::dta_size, static_cast<uint16_t>(size));
        record.put16(platform::dta_size + 2, static_cast<uint16_t>(size >> 16));
        return 0;
    }
    uint16_t make_directory(const char* path) override {
        count();
        const Resolved r = resolve(path);
        if (r.error) return r.error;
        if (r.parent.empty()) return platform::dos_access_denied;  // a root
        // Directories on the way to the target are made as well as those in it.
        if (!(target_known_ && (target_ == r.key || target_.rfind(r.key + "\\", 0) == 0)) &&
            allowed_directories_.count(r.key) == 0)
            must_be_inside(r.key, "make_directory");
        const auto parent = nodes_.find(r.parent);
        if (parent == nodes_.end() || !parent->second.directory) return platform::dos_path_not_found;
        if (nodes_.count(r.key)) return platform::dos_access_denied;
        nodes_[r.key].directory = true;
        return 0;
    }
    uint16_t change_directory(const char*) override { fail("change_directory"); }
    platform::DiskFree disk_free_space(uint8_t) override { fail("disk_free_space"); }
    platform::Result same_file(uint16_t handle, const char* path) override {
        count();
        const auto h = handles_.find(handle);
        if (h == handles_.end()) fail("same_file on a handle that is not open");
        const Resolved r = resolve(path);
        if (r.error) return {0, r.error};
        return {h->second.key == r.key ? uint16_t{1} : uint16_t{0}, 0};
    }
    void set_unfinished_file(uint16_t handle, const char* path) override {
        count();
        if (path == nullptr) {
            unfinished_.clear();
            return;
        }
        const auto h = handles_.find(handle);
        if (h == handles_.end() || !h->second.writable) fail("unfinished file set on a handle not open for writing");
        if (h->second.key != resolve(path).key) fail("unfinished file set with a path not of its handle:", path);
        unfinished_ = h->second.key;
    }
    platform::VideoMode video_mode() override { fail("video_mode"); }
    void set_cursor(uint8_t, uint8_t, uint8_t) override { fail("set_cursor"); }
    void scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override { fail("scroll_up"); }
    void teletype(uint8_t, uint8_t) override { fail("teletype"); }
    uint8_t ega_information(uint8_t) override { fail("ega_information"); }
    uint8_t in_port(uint16_t) override { fail("in_port"); }
    void disable_interrupts() override { fail("disable_interrupts"); }
    void enable_interrupts() override { fail("enable_interrupts"); }

private:
    std::vector<uint8_t> psp_;
    std::vector<uint8_t> environment_;
    std::map<uint16_t, std::unique_ptr<std::vector<uint8_t>>> blocks_;
    uint16_t next_segment_ = first_block_segment;
    uint16_t free_ = 0x9000;
    platform::DosVersion version_{5, 0};
    std::map<std::string, Node> nodes_;
    std::map<uint16_t, OpenHandle> handles_;
    std::string unfinished_;  // key of the file set by set_unfinished_file
    std::set<std::string> created_;
    std::string target_;
    bool target_known_ = false;
    std::set<std::string> allowed_directories_;
    platform::DosBuffer dta_{nullptr};
    std::vector<uint8_t> keys_;
    size_t next_key_ = 0;
    Fault fault_;
    std::map<uint8_t, uint16_t> seen_;  // calls of each faultable kind so far
    uint64_t calls_ = 0;
    uint64_t console_bytes_ = 0;
    uint64_t written_ = 0;

    void count() {
        if (++calls_ > call_limit) fail("no end after the call limit");
    }
    bool faulted(uint8_t kind) {
        if (fault_.kind != kind) return false;
        return ++seen_[kind] == fault_.nth;
    }
    platform::Result new_handle(const std::string& key, bool writable) {
        uint16_t h = 5;
        while (handles_.count(h)) ++h;
        if (h >= 20) return platform::Result{0, platform::dos_too_many_open_files};
        handles_[h] = OpenHandle{key, 0, writable};
        return platform::Result{h, 0};
    }
    OpenHandle* handle_of(uint16_t handle) {
        const auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : &it->second;
    }
    void must_be_inside(const std::string& key, const char* what) const {
        if (key == own_key) fail(what, "of the program's own file");
        if (!target_known_) fail(what, "with a target that does not resolve: " + key);
        if (key.rfind(target_ + "\\", 0) != 0) fail(what, "outside the target directory: " + key + " (target " + target_ + ")");
    }
};

const char* const entry_names[] = {"A.TXT", "B.TXT", "C.BIN", "FUZZ.EXE", "..", "CON", "X\\Y.TXT", "", "D.DAT", "a.txt"};
const char* const stored_paths[] = {"", "DOCS\\", "A\\B\\", "..\\", "\\ROOT\\", "C:", "D1\\D2\\D3\\", "A.TXT\\"};
constexpr fuzz_support::Words extractor_words{entry_names, stored_paths};

const char* const target_words[] = {"", "OUT", "D:\\X", "C:", "D:", "\\TOOLS\\", "A\\B\\C", "..\\UP", "Q:\\", "FUZZ.EXE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t flags = in.byte();
    Machine m;

    // The command tail: switches and a target word, or raw bytes.
    std::vector<uint8_t> tail;
    if (flags & 0x01) {
        tail = in.take(in.byte() % 127);
    } else {
        const uint8_t pick = in.byte();
        const std::string word = target_words[pick % std::size(target_words)];
        std::string text;
        if (pick & 0x10) text += " /W";
        if (pick & 0x20) text += " /p";
        if (pick & 0x40) text += " /N";
        if (!word.empty()) text += " " + word;
        if (pick & 0x80) text += " /x";
        tail.assign(text.begin(), text.end());
    }
    m.set_tail(tail);

    m.set_dos_version((flags & 0x02) ? 2 : 5);
    m.set_environment((flags & 0x02) == 0);
    if (flags & 0x04) m.set_largest_free(static_cast<uint16_t>(2400 + in.word() % 9000));
    if (flags & 0x08) m.set_fault(Fault{static_cast<uint8_t>(1 + in.byte() % 6), static_cast<uint16_t>(1 + in.byte() % 40),
                                        static_cast<uint16_t>(1 + in.byte() % 255)});
    if (flags & 0x10) {
        const uint8_t mask = in.byte();
        Node file;
        file.size = 3;
        if (mask & 0x01) m.put("C:\\A.TXT", file);
        if (mask & 0x02) m.put("C:\\OUT", Node{true, {}, 0, 0, 0, 0});
        if (mask & 0x04) {
            Node ro = file;
            ro.attributes = platform::attr_read_only | platform::attr_hidden;
            m.put("C:\\B.TXT", ro);
        }
        if (mask & 0x08) m.put("C:\\C.BIN", Node{true, {}, 0, 0, 0, 0});
        if (mask & 0x10) m.put("C:\\DOCS", file);
        if (mask & 0x20) m.put("D:\\X", Node{true, {}, 0, 0, 0, 0});
        if (mask & 0x40) m.put("C:\\OUT\\A.TXT", file);
    }
    m.type_keys(in.take(in.byte() % 16));

    // The own file: a program of prefix bytes, then the archive.
    const uint8_t prefix = static_cast<uint8_t>(in.byte() % 64);
    Node own;
    own.bytes.assign(prefix, 0x4D);
    const std::vector<uint8_t> archive =
        (flags & 0x20) ? fuzz_support::build_archive(in, extractor_words) : in.take(in.left());
    own.bytes.insert(own.bytes.end(), archive.begin(), archive.end());
    own.date = 0x2A21;
    own.time = 0x6000;
    m.put(own_key, own);

    // The folder the program must stay in: the target the tail gives it.
    extractor::Settings settings;
    {
        std::vector<uint8_t> psp(256, 0);
        const size_t n = tail.size() < 126 ? tail.size() : 126;
        for (size_t i = 0; i < n; ++i) psp[0x81 + i] = tail[i];
        psp[0x81 + n] = 0x0D;
        extractor::parse_command_tail(platform::SystemArea{psp.data()}, settings);
    }
    const std::string probe = std::string(settings.target_directory) + "Z";
    const Machine::Resolved target = m.resolve(probe.c_str(), false);
    if (target.error == 0) m.set_target(target.parent, true);
    for (size_t end = 0; settings.target_directory[end] != 0; ++end) {
        const char c = settings.target_directory[end];
        if (c != '\\' && c != '/') continue;
        const std::string prefix(settings.target_directory, end);
        const Machine::Resolved on_the_way = m.resolve(prefix.c_str(), false);
        if (on_the_way.error == 0) m.allow_directory(on_the_way.key);
    }

    extractor::OwnFields fields{};
    fields.archive_offset = prefix;
    std::memcpy(fields.own_name, "FUZZ.EXE", 9);
    uint8_t code = 0;
    try {
        extractor::run_extractor(m, fields);
        fail("the program returned without exiting");
    } catch (const ProgramEnded& e) {
        code = e.code;
    }
    // A run that waited for a key in vain has no exit code of its own.
    if (code != keys_ran_out && code != 0 && code != 1 && code != 2 && code != 7)
        fail("exit code", std::to_string(code));
    m.check_no_open_outputs();
    const auto& nodes = m.nodes();
    const auto it = nodes.find(own_key);
    if (it == nodes.end() || it->second.bytes.size() != size_t{prefix} + archive.size())
        fail("the program's own file changed");
    return 0;
}
