// The DOS calls of a program on the host (guarantees and choices in
// host_services.h). The process part: PSP, environment, memory, console
// forwarding, break and critical errors, program execution, exit. The file
// calls are in files.cc.
#include "platform/host/host_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/control_bytes.h"
#include "platform/host/exec.h"
#include "platform/host/open_file.h"
#include "platform/host/unfinished_file.h"

namespace platform::host {
namespace {

// Only a to z are changed; bytes from 80h on pass through as they are and the host's locale plays
// no part.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// PSP fields the kit's programs and DOS rely on.
enum PspOffset : uint16_t {
    // These are byte offsets from the start of the PSP. setup_psp depends on their spacing: each
    // default FCB has 16 bytes (5Ch to 6Bh, then 6Ch to 7Bh), and the tail's length byte at 80h
    // leaves 127 bytes for text and its CR.
    psp_int20 = 0x00,
    psp_memory_top = 0x02,
    psp_parent = 0x16,
    psp_handles = 0x18,  // the job file table, 20 bytes
    psp_environment = 0x2C,
    psp_handle_count = 0x32,
    psp_handle_pointer = 0x34,
    psp_dos_call = 0x50,
    psp_fcb1 = 0x5C,
    psp_fcb2 = 0x6C,
    psp_tail = 0x80,
};

}  // namespace

// Each argument gets one space in front, so the arguments "a" and "b c" give " a b c" and their
// boundaries are lost. With no arguments the tail is empty, without even the space.
std::string command_tail_from_arguments(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        tail += ' ';
        tail += argv[i];
    }
    if (tail.size() > static_cast<size_t>(max_command_tail)) tail.resize(max_command_tail);
    return tail;
}

// DOS reports free space as three 16-bit factors, so a byte count has to be split into sector
// size, sectors per cluster and clusters. With exact set, the product should equal free_bytes if
// any split allows it: 1000 is no multiple of 512, so the second loop comes down to 8-byte
// sectors, one per cluster, 125 clusters.
DiskFree disk_free_terms(uint64_t free_bytes, uint64_t total_bytes, bool exact) {
    constexpr uint64_t max_clusters = 0xFFFF;
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    if (exact) {
        // The smallest cluster of 512-byte sectors that spells the count
        // exactly, else the largest smaller sector that does.
        for (uint32_t spc = 1; spc <= 64 && bytes_per_sector == 0; spc <<= 1) {
            // A free count of zero is taken in the first round: one 512-byte sector per cluster
            // and no free clusters.
            const uint64_t c = 512ull * spc;
            if (free_bytes % c == 0 && free_bytes / c <= max_clusters) {
                bytes_per_sector = 512;
                sectors_per_cluster = spc;
            }
        }
        for (uint32_t bps = 256; bps >= 1 && bytes_per_sector == 0; bps >>= 1) {
            if (free_bytes % bps == 0 && free_bytes / bps <= max_clusters) {
                bytes_per_sector = bps;
                sectors_per_cluster = 1;
            }
        }
    }
    // An exact count lands here too when no split spells it: 100001 is odd and too large for
    // 1-byte sectors, so it becomes 195 clusters of 512 bytes, rounded down to 99840.
    if (bytes_per_sector == 0) {
        // 512-byte sectors in the smallest cluster whose counts fit 16 bits;
        // 32 KiB clusters at most, as DOS has, so about 2 GB at most.
        const uint64_t larger = exact ? free_bytes : std::max(free_bytes, total_bytes);
        // These values stand when even the largest cluster leaves too many clusters; the counts
        // are then capped below at 65535. A volume of 1 GiB still fits: 32 sectors per cluster
        // would give 65536 clusters, one too many, so 64 are used and the count is 32768.
        bytes_per_sector = 512;
        sectors_per_cluster = 64;
        for (uint32_t spc = 1; spc <= 64; spc <<= 1) {
            if (larger / (512ull * spc) <= max_clusters) {
                sectors_per_cluster = spc;
                break;
            }
        }
    }
    const uint64_t c = uint64_t{bytes_per_sector} * sectors_per_cluster;
    const uint64_t free_clusters = std::min(free_bytes / c, max_clusters);
    // The total is never reported below the free count, which matters when the free figure is a
    // setting larger than the real volume, or when the volume's size could not be read and is 0.
    const uint64_t total_clusters = std::min(std::max(total_bytes / c, free_clusters), max_clusters);
    return DiskFree{static_cast<uint16_t>(sectors_per_cluster), static_cast<uint16_t>(free_clusters),
                    static_cast<uint16_t>(bytes_per_sector), static_cast<uint16_t>(total_clusters)};
}

HostServices::HostServices(Console& console, ProgramSetup setup)
    : console_(console),
      settings_(std::move(setup.settings)),
      drives_(std::move(setup.drives)),
      own_dos_path_(std::move(setup.own_dos_path)),
      command_tail_(std::move(setup.command_tail)),
      environment_(std::move(setup.environment)) {
    // The cut keeps the length byte, the text and the CR within the 128 bytes at the end of the
    // PSP.
    if (command_tail_.size() > static_cast<size_t>(max_command_tail)) command_tail_.resize(max_command_tail);
    // The environment block: the strings, the empty string that ends them,
    // then (DOS 3 and later) the count 1 and the program's own path.
    std::string block;
    for (const auto& s : environment_) {
        block += s;
        block += '\0';
    }
    block += '\0';
    if (settings_.dos_version.major >= 3) {
        // The count is a 16-bit word, low byte first, and the path follows it directly.
        block += '\x01';
        block += '\0';
        block += own_dos_path_;
        block += '\0';
    } else {
        block += '\0';
        block += '\0';
    }
    memory_ = std::make_unique<ConventionalMemory>(block, settings_.memory.value_or(0));
    handles_[0] = std::make_shared<OpenFile>(OpenFile::Kind::console, 2);
    handles_[1] = std::make_shared<OpenFile>(OpenFile::Kind::console, 2);
    handles_[2] = std::make_shared<OpenFile>(OpenFile::Kind::console, 2);
    handles_[3] = std::make_shared<OpenFile>(OpenFile::Kind::null_device, 2);  // AUX
    handles_[4] = std::make_shared<OpenFile>(OpenFile::Kind::null_device, 2);  // PRN
    // This comes last because it writes into memory_, which must exist by then, and parses the
    // tail with drives_ already in place.
    setup_psp();
}

HostServices::~HostServices() {
    // This matters when the object is destroyed in the ordinary way. end_program leaves through
    // std::exit, which destroys no local objects, so it closes the handles itself.
    for (int h = 0; h < max_handles; ++h)
        if (handles_[h]) (void)close_entry(h);  // nothing to report to at teardown
}

void HostServices::setup_psp() {
    const uint16_t psp = memory_->psp();
    uint8_t* const p = memory_->segment(psp);
    const SystemArea area{p};
    // CD 20 is INT 20h, the old way to end a program by jumping to offset 0 of its PSP.
    p[psp_int20] = 0xCD;
    p[psp_int20 + 1] = 0x20;
    area.put16(psp_memory_top, memory_->end());
    // The program is entered as its own parent, as the topmost command interpreter is under DOS.
    area.put16(psp_parent, psp);
    // Entries of the job file table: the three console handles share one number, AUX and PRN have
    // their own, and FFh marks a handle that is not open.
    static constexpr uint8_t standard_handles[5] = {1, 1, 1, 0, 2};
    for (uint16_t i = 0; i < max_handles; ++i) p[psp_handles + i] = i < 5 ? standard_handles[i] : 0xFF;
    area.put16(psp_environment, memory_->environment());
    area.put16(psp_handle_count, max_handles);
    // A far pointer, offset first and then segment, to the table inside this same PSP.
    area.put16(psp_handle_pointer, psp_handles);
    area.put16(psp_handle_pointer + 2, psp);
    // CD 21 CB is INT 21h followed by a far return, so a program can reach DOS by a far call to
    // this offset.
    p[psp_dos_call] = 0xCD;
    p[psp_dos_call + 1] = 0x21;
    p[psp_dos_call + 2] = 0xCB;
    // DOS parses the first two words of the tail into the two default FCBs.
    for (uint16_t f : {psp_fcb1, psp_fcb2}) {
        // Drive 0 means the default drive, and eleven blanks mean no name, so both blocks are
        // valid before the parsing below fills them.
        p[f] = 0;
        far_fill(p + static_cast<uint16_t>(f + 1), ' ', 11);
    }
    const std::string tail = command_tail_;
    // The first parse gives in value the offset where it stopped, and the second goes on from
    // there. For " a.txt b" it stops at 6, behind "a.txt", and the second skips the space and
    // finds "b".
    const Result first = parse_filename(tail.c_str(), 1, p + psp_fcb1);
    (void)parse_filename(tail.c_str() + first.value, 1, p + psp_fcb2);  // AL only flags a bad drive
    // The length leaves out the CR, which is stored behind the text all the same.
    p[psp_tail] = static_cast<uint8_t>(tail.size());
    for (size_t i = 0; i < tail.size(); ++i) p[static_cast<uint16_t>(psp_tail + 1 + i)] = static_cast<uint8_t>(tail[i]);
    p[static_cast<uint16_t>(psp_tail + 1 + tail.size())] = carriage_return;
    // The default transfer area lies over the command tail, as in DOS: data sent there overwrites
    // the tail.
    dta_ = DosBuffer{p + psp_tail};
}

// The console's state comes first, so that programs sharing a console can share drives and
// directories; the fallback serves a console that has none. Ask again rather than keep the
// reference where the state may have moved on.
DosState& HostServices::dos_state() {
    DosState* s = console_.dos_state();
    return s != nullptr ? *s : fallback_state_;
}

// ---- DOS console ---------------------------------------------------------

void HostServices::check_break() {
    // A pending break ends the program here and does not return, so callers check only after their
    // console call is complete.
    if (console_.take_break()) break_program();
}

void HostServices::console_out(uint8_t ch) {
    console_.console_out(ch);
    check_break();
}

uint8_t HostServices::console_in_echo() {
    const uint8_t c = console_.console_in_echo();
    check_break();
    return c;
}

// There is no break check here: direct console input in DOS does not act on Ctrl-C.
DirectKey HostServices::direct_console_in() { return console_.direct_console_in(); }

void HostServices::buffered_input(uint8_t* buffer) {
    console_.buffered_input(buffer);
    check_break();
}

// ---- process ---------------------------------------------------------------

DosVersion HostServices::dos_version() { return settings_.dos_version; }

uint16_t HostServices::psp_segment() { return memory_->psp(); }

uint8_t* HostServices::memory_at(uint16_t seg) {
    // Segment 40h is the BIOS data area and B000h to BFFFh is video memory, which belong to the
    // console's machine when it has one. A null answer falls through to the simulated memory, so
    // the caller gets a pointer either way.
    if (seg == 0x0040 || (seg >= 0xB000 && seg <= 0xBFFF)) {
        uint8_t* const m = console_.machine_segment(seg);
        if (m != nullptr) return m;
    }
    return memory_->segment(seg);
}

SystemArea HostServices::system_area(uint16_t seg) { return SystemArea{memory_at(seg)}; }

Result HostServices::allocate_memory(uint16_t paragraphs) { return memory_->allocate(paragraphs); }

// The three block accessors go straight to the simulated memory, unlike memory_at, so a video
// segment given here does not reach the console's screen.
StateBlock HostServices::state_block(uint16_t seg, uint16_t) { return memory_->segment(seg); }
InputBlock HostServices::input_block(uint16_t seg) { return memory_->segment(seg); }
OutputBlock HostServices::output_block(uint16_t seg) { return memory_->segment(seg); }

uint16_t HostServices::resize_memory(uint16_t seg, uint16_t paragraphs) {
    return memory_->resize(seg, paragraphs);
}

// The outcome is in the result's error; the child's exit code is kept apart in child_code_, which
// changes only when the program was really run.
Result HostServices::exec(const char* path, const ExecParams& params) {
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, false, error);
    if (error != 0) return Result{0, error};
    if (!r.exists) return Result{0, dos_file_not_found};
    if (r.is_directory) return Result{0, dos_access_denied};

    std::string tail;
    if (params.command_tail != nullptr) {
        // The first byte is the length DOS passes, but it is not relied on alone: the text is
        // capped at the longest tail and also ends at the first CR.
        const uint16_t n = std::min<uint16_t>(params.command_tail[0], max_command_tail);
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t c = params.command_tail[static_cast<uint16_t>(1 + i)];
            if (c == carriage_return) break;
            tail += static_cast<char>(c);
        }
    }
    std::string environment;
    // Segment 0 asks for a copy of the parent's own environment.
    if (params.environment_segment == 0) {
        environment = environment_block();
    } else {
        // Strings up to the empty one, within the 32 KiB DOS allows.
        const uint8_t* const env = memory_at(params.environment_segment);
        // At the top of the loop i stands at the start of a string, so a zero there is the empty
        // string that ends the block. The bytes "A=1", 0, 0 give "A=1" with one zero, and the
        // closing zero is not copied.
        uint16_t i = 0;
        for (;;) {
            if (i >= 0x8000) return Result{0, dos_bad_environment};
            if (env[i] == 0) break;
            while (env[i] != 0) {
                environment += static_cast<char>(env[i]);
                if (++i >= 0x8000) return Result{0, dos_bad_environment};
            }
            environment += '\0';
            ++i;
        }
    }
    // The parent's pending output has to go out first, or it could appear after the child's.
    console_.flush_output();
    const ExecOutcome outcome = run_program(*this, r.host_path, r.dos_path, tail, environment);
    if (outcome.error != 0) return Result{0, outcome.error};
    child_code_ = outcome.exit_code;
    return Result{0, 0};
}

// Reading the code does not clear it; it stays until the next successful exec.
uint16_t HostServices::child_return_code() { return child_code_; }

void HostServices::exit(uint8_t code) { end_program(code); }

void HostServices::end_program(uint8_t code) {
    // The cleanup runs once: should end_program be entered again while it is under way, the second
    // call goes straight to the exit. Files are closed before the unfinished one is deleted, and
    // the console is shut down last.
    if (!ending_) {
        ending_ = true;
        for (int h = 0; h < max_handles; ++h)
            if (handles_[h]) (void)close_entry(h);  // DOS closes what the program left open
        if (!unfinished_.empty()) {
            set_unfinished_host_file("");
            (void)::unlink(unfinished_.c_str());  // the program is ending: nobody to tell
        }
        console_.shutdown();
    }
    // A terminator may take over the ending; if it returns, the process exits below with the same
    // code.
    if (terminator_ != nullptr) terminator_(code);
    ::fflush(nullptr);
    std::exit(code);
}

void HostServices::break_program() {
    // The characters go to console_ directly, because the class's own console_out checks for a
    // break and could lead back into this function.
    for (const char c : {'^', 'C', '\r', '\n'}) console_.console_out(static_cast<uint8_t>(c));
    end_program(exit_code_break);
}

// Fills the drive byte and the eleven name bytes of an FCB from text. The result's value is the
// number of characters used; its error holds AL: FFh for a drive that is not mapped, 1 when the
// name has wildcards, else 0.
Result HostServices::parse_filename(const char* text, uint8_t mode, uint8_t* fcb) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    auto blank = [](uint8_t c) { return c == ' ' || c == '\t'; };
    // strchr also finds the zero that ends its list, so without the test for 0 the end of the text
    // would count as a separator and be stepped over.
    auto separator = [](uint8_t c) { return c != 0 && strchr(":.;,=+", c) != nullptr; };
    auto terminator = [](uint8_t c) { return c <= 0x20 || strchr("./\\\"[]:|<>+=;,", c) != nullptr; };
    uint16_t i = 0;
    // Bit 0 allows leading blanks and a single separator among them; a second separator ends the
    // name before it starts.
    if (mode & 0x01) {
        while (blank(s[i])) ++i;
        if (separator(s[i])) ++i;
        while (blank(s[i])) ++i;
    }
    uint8_t al = 0;
    const char letter = upper(static_cast<char>(s[i]));
    if (letter >= 'A' && letter <= 'Z' && s[i + 1] == ':') {
        const uint8_t drive = static_cast<uint8_t>(letter - 'A');
        // An unmapped drive does not stop the parse: the letter and name are still stored, and
        // only AL tells.
        if (!drives_.mapped(drive)) al = 0xFF;
        fcb[0] = static_cast<uint8_t>(drive + 1);
        i = static_cast<uint16_t>(i + 2);
    } else if (!(mode & 0x02)) {
        fcb[0] = 0;
    }
    // One field of the FCB: up to width characters, "*" fills the rest
    // with "?", characters beyond the width are passed over.
    auto field = [&](uint16_t at, uint16_t width, bool keep_when_empty) {
        uint16_t k = 0;
        bool any = false;
        while (!terminator(s[i])) {
            any = true;
            if (s[i] == '*') {
                for (; k < width; ++k) fcb[static_cast<uint16_t>(at + k)] = '?';
            } else if (k < width) {
                fcb[static_cast<uint16_t>(at + k)] = static_cast<uint8_t>(upper(static_cast<char>(s[i])));
                ++k;
            }
            ++i;
        }
        // An empty field keeps its old bytes only when the mode asks for it; otherwise it is
        // blanked.
        if (!any && keep_when_empty) return;
        for (; k < width; ++k) fcb[static_cast<uint16_t>(at + k)] = ' ';
    };
    field(1, 8, (mode & 0x04) != 0);
    // A dot with nothing behind it blanks the extension whatever the mode; bit 3 keeps the old one
    // only when there is no dot.
    if (s[i] == '.') {
        ++i;
        field(9, 3, false);
    } else if (!(mode & 0x08)) {
        far_fill(fcb + 9, ' ', 3);
    }
    // The bad drive outranks wildcards. The whole name is searched, so a "?" in bytes kept from
    // before counts as well.
    if (al == 0)
        for (uint16_t k = 1; k < 12; ++k)
            if (fcb[k] == '?') al = 1;
    return Result{i, al};
}

CriticalErrorHandler HostServices::critical_error_handler() { return critical_handler_; }

void HostServices::set_critical_error_handler(CriticalErrorHandler handler) { critical_handler_ = handler; }

CriticalAction HostServices::critical_error(uint8_t drive, uint16_t error, bool writing) {
    // An installed handler decides alone and is not told whether the operation was a write.
    if (critical_handler_ != nullptr) return critical_handler_(drive, error);
    // The system's own handler asks on the console.
    auto say = [&](const std::string& text) {
        for (char c : text) console_.console_out(static_cast<uint8_t>(c));
    };
    say(std::string("\r\n") + (error == dos_invalid_disk_change ? "Invalid disk change " : "Not ready ") +
        (writing ? "writing" : "reading") + " drive " + static_cast<char>('A' + drive) +
        "\r\nAbort, Retry, Ignore, Fail?");
    for (;;) {
        const char key = upper(static_cast<char>(console_.console_in_echo()));
        check_break();
        if (key == 0x03) {
            // A break the console keeps for the program (the interpreter at
            // its prompt): it ends the operation as Abort would, never the
            // question's answer.
            if (abort_handler_) abort_handler_();
            break_program();
        }
        say("\r\n");
        switch (key) {
            case 'A': return critical_abort;
            case 'R': return critical_retry;
            case 'I': return critical_ignore;
            case 'F': return critical_fail;
            // Any other key repeats the question, in its short form without the error line.
            default: say("Abort, Retry, Ignore, Fail?");
        }
    }
}

// Call this once the trouble has been found: it asks before it tests. True means that a Retry
// found it cleared; false means the operation must fail, and Ignore is treated like Fail. Abort
// does not return, which is why its case needs no break.
bool HostServices::ask_until(uint8_t drive, uint16_t error, bool writing, const std::function<bool()>& cleared) {
    for (;;) {
        switch (critical_error(drive, error, writing)) {
            case critical_retry:
                if (cleared()) return true;
                continue;  // asked again
            case critical_abort:
                if (abort_handler_) abort_handler_();
                end_program(exit_code_critical_abort);
            case critical_ignore:
            case critical_fail:
            default: return false;
        }
    }
}

bool HostServices::drive_ready(uint8_t drive, bool writing) {
    // The range test comes first because it guards the index into not_ready.
    if (drive >= dos_drive_count || !settings_.not_ready[drive]) return true;
    // The setting does not change while the program runs, so Retry only brings the question back
    // until another answer is given.
    return ask_until(drive, dos_drive_not_ready, writing, [] { return false; });
}

bool HostServices::disk_present(const OpenFile& f, bool writing) {
    // The state is asked again after each Retry: a disk put in at the
    // question is taken into it only then (pc_console.h).
    auto in = [&] {
        const DosState& state = dos_state();
        // With fewer than two disks for the drive there is nothing to swap, and the file's disk
        // counts as present.
        return state.disk_count[f.drive] < 2 || state.disk_in_drive[f.drive] == f.disk;
    };
    return in() || ask_until(f.drive, dos_invalid_disk_change, writing, in);
}

// Callers must look at error before using the path. A drive that is not ready replaces a path
// error found earlier, as DOS would fail at the drive first; an invalid drive returns at once,
// with no drive to ask about.
ResolvedPath HostServices::resolve_checked(const char* path, bool writing, uint16_t& error) {
    if (path == nullptr) {
        error = dos_path_not_found;
        return {};
    }
    ResolvedPath r = drives_.resolve(path, dos_state());
    error = r.error;
    if (r.error == dos_invalid_drive) return r;
    if (!drive_ready(r.drive, writing)) {
        error = dos_drive_not_ready;
        return r;
    }
    return r;
}

// Only the drive is judged: other errors in the path are passed over and give 0.
uint16_t HostServices::check_drive(std::string_view dos_path) {
    const CanonicalPath where = drives_.canonical(dos_path, dos_state());
    if (where.error == dos_invalid_drive) return dos_invalid_drive;
    return drive_ready(where.drive, false) ? 0 : dos_drive_not_ready;
}

DiskFree HostServices::disk_free_space(uint8_t drive) {
    // FFFFh in the first field is how DOS reports an invalid drive.
    constexpr DiskFree invalid{0xFFFF, 0, 0, 0};
    const DosState& state = dos_state();
    // DOS counts drives from 1 here, with 0 for the current one: 3 is C:, index 2.
    const uint8_t d = drive == 0 ? state.current_drive : static_cast<uint8_t>(drive - 1);
    if (!drives_.mapped(d)) return invalid;
    if (!drive_ready(d, false)) return invalid;
    struct statvfs st;
    uint64_t free_bytes = 0;
    uint64_t total_bytes = 0;
    // If the call fails both counts stay 0, and the drive shows as full rather than invalid.
    if (::statvfs(drives_.root(d, state).c_str(), &st) == 0) {
        free_bytes = uint64_t{st.f_bavail} * st.f_frsize;
        total_bytes = uint64_t{st.f_blocks} * st.f_frsize;
    }
    // A set free space wins over the disk-full budget and is reported as given, whatever has been
    // written.
    if (settings_.free_space[d]) return disk_free_terms(*settings_.free_space[d], total_bytes, true);
    if (settings_.disk_full[d]) {
        const uint64_t budget = *settings_.disk_full[d];
        // The comparison keeps the unsigned subtraction from wrapping: with a budget of 1000 and
        // 1200 bytes written, 0 is left.
        free_bytes = std::min(free_bytes, budget > written_[d] ? budget - written_[d] : 0);
    }
    return disk_free_terms(free_bytes, total_bytes, false);
}

// ---- host side ---------------------------------------------------------------

ResolvedPath HostServices::resolve_path(std::string_view dos_path) {
    return drives_.resolve(dos_path, dos_state());
}

// A failure gives an empty string, with the reason in error if the caller passed a pointer; on
// success 0 is stored there.
std::string HostServices::canonical_path(std::string_view dos_path, uint16_t* error) {
    const CanonicalPath c = drives_.canonical(dos_path, dos_state());
    if (error != nullptr) *error = c.error;
    return c.error == 0 ? c.text() : std::string();
}

// Each string ends in a zero, but the empty string that closes a DOS block is left out. This is
// the same form exec builds from an environment segment.
std::string HostServices::environment_block() const {
    std::string block;
    for (const auto& s : environment_) {
        block += s;
        block += '\0';
    }
    return block;
}

// The match is exact in case, and the "=" must follow at once, so "PATH" does not find
// "PATHEXT=...". A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> HostServices::environment_value(std::string_view name) const {
    for (const auto& s : environment_)
        if (s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=')
            return s.substr(name.size() + 1);
    return std::nullopt;
}

// ---- video BIOS and hardware ---------------------------------------------------

VideoMode HostServices::video_mode() { return console_.video_mode(); }
void HostServices::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    console_.set_cursor(page, row, column);
}
void HostServices::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                             uint8_t bottom, uint8_t right) {
    console_.scroll_up(lines, attribute, top, left, bottom, right);
}
// There is no break check as in console_out: this is a BIOS call, and acting on Ctrl-C is the
// business of DOS.
void HostServices::teletype(uint8_t ch, uint8_t page) { console_.teletype(ch, page); }
uint8_t HostServices::ega_information(uint8_t bl) { return console_.ega_information(bl); }
uint8_t HostServices::in_port(uint16_t port) { return console_.in_port(port); }
void HostServices::disable_interrupts() { console_.disable_interrupts(); }
void HostServices::enable_interrupts() { console_.enable_interrupts(); }

}  // namespace platform::host
