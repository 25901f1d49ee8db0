// The host implementation of the services a DOS program of the kit uses.
//
// Owns the program's DOS side: the drive map, the handle table (20 handles,
// 0 to 4 the standard devices), the simulated conventional memory with the
// PSP and the environment block, the disk transfer area, the critical-error
// vector, the per-drive write budget of the disk-full setting. The console,
// the video BIOS and the hardware calls are forwarded to a Console (a stream
// console or the host PC), which also holds the current drive and
// directories (DosState).
//
// Guarantees: every DOS call gives DOS's own error codes; nothing reachable
// through a path lies outside the mapped folders (drives.h); the process ends
// only through end_program (function 4Ch, a break, or Abort on a critical
// error), which closes every file (setting the times given by 5701h), shuts
// the console down and exits with the code.
//
// Choices where DOS leaves room or the host differs:
// - Hidden and system attributes are not modelled: no host file has them and
//   create ignores them. Read-only is a host file without the owner's write
//   permission. Files are reported with the archive attribute.
// - Sharing: an open with deny-read-write (sharing bits 10h) holds the file
//   exclusively, across host processes too (flock); any other open or create
//   of it, and a delete, fail with error 5 while it is held, and a
//   deny-read-write open of a file open elsewhere fails with 5. The other
//   sharing modes behave as deny-none.
// - Find first with no match gives 18 (no more files) for a pattern with
//   wildcards and 2 for a plain name.
// - Host read errors give 30 (read fault), write errors 29 (write fault);
//   a host disk that is full makes a write short, as on DOS.
// - A drive with a set of disks (drives.h): a handle keeps the disk it was
//   opened on. While another disk is in the drive, a read or write through
//   it raises the critical error 34, "Invalid disk change" (the program's
//   handler, else the system's question), as DOS does on a floppy changed
//   under an open file: Retry looks again, so the user can put the disk
//   back (CTRL-F4) and go on; Ignore and Fail give error 34. Seeks and the
//   file time (5700h, 5701h) touch no disk and go on; a close always
//   closes, leaving what was written on the file's own disk.
// - The unfinished file (set_unfinished_file) is deleted by end_program,
//   whatever ends the program, and by SIGINT, SIGTERM and SIGHUP, which
//   then end the process as they would have (unfinished_file.h).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/console.h"
#include "platform/host/drives.h"
#include "platform/host/memory.h"
#include "platform/host/settings.h"
#include "platform/services.h"

namespace platform::host {

// Exit codes of a program ended by the system rather than by itself.
inline constexpr uint8_t exit_code_break = 255;           // CTRL-BREAK, or input ended
inline constexpr uint8_t exit_code_critical_abort = 254;  // Abort on a critical error

inline constexpr int max_handles = 20;
inline constexpr int max_command_tail = 126;

// Everything host_main works out before the program runs.
struct ProgramSetup {
    HostSettings settings;
    DriveMap drives;
    std::string own_dos_path;              // "C:\DIR\SCRIBX.EXE", behind the environment
    std::string command_tail;              // without length byte and CR, at most 126 bytes
    std::vector<std::string> environment;  // DOS environment strings, "NAME=value"
};

// The command tail of a program run from a host shell: the arguments joined
// by single spaces, with one space in front when there are any (as DOS
// passes a tail), cut to 126 bytes.
std::string command_tail_from_arguments(int argc, char** argv);

// Free space in DOS's terms (function 36h): 16-bit fields, so about 2 GB at
// most. The cluster is the smallest of 512-byte sectors (1 to 64 of them)
// whose counts fit 16 bits. exact (a byte count given by a setting): the
// count is spelled exactly whenever some cluster of 512-byte sectors, or a
// single sector of 256, 128, ... 1 bytes, divides it with at most 65,535
// clusters (400,000 gives 3,125 clusters of one 128-byte sector); otherwise
// it is rounded down to whole 512-byte-sector clusters.
DiskFree disk_free_terms(uint64_t free_bytes, uint64_t total_bytes, bool exact);

class HostServices final : public platform::Services {
public:
    HostServices(Console& console, ProgramSetup setup);
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;
    ~HostServices();

    // ---- DOS console -------------------------------------------------------
    void console_out(uint8_t ch) override;
    uint8_t console_in_echo() override;
    DirectKey direct_console_in() override;
    void buffered_input(uint8_t* buffer) override;

    // ---- process -----------------------------------------------------------
    DosVersion dos_version() override;
    uint16_t psp_segment() override;
    SystemArea system_area(uint16_t seg) override;
    Result allocate_memory(uint16_t paragraphs) override;
    StateBlock state_block(uint16_t seg, uint16_t paragraphs) override;
    InputBlock input_block(uint16_t seg) override;
    OutputBlock output_block(uint16_t seg) override;
    uint16_t resize_memory(uint16_t seg, uint16_t paragraphs) override;
    Result exec(const char* path, const ExecParams& params) override;
    uint16_t child_return_code() override;
    [[noreturn]] void exit(uint8_t code) override;
    Result parse_filename(const char* text, uint8_t mode, uint8_t* fcb) override;
    CriticalErrorHandler critical_error_handler() override;
    void set_critical_error_handler(CriticalErrorHandler handler) override;

    // ---- files and directories ---------------------------------------------
    Result create_file(const char* path, uint16_t attributes) override;
    Result open_file(const char* path, uint8_t mode) override;
    uint16_t close_file(uint16_t handle) override;
    Result read_file(uint16_t handle, DosBuffer buffer, uint16_t count) override;
    Result write_file(uint16_t handle, DosBuffer buffer, uint16_t count) override;
    uint16_t delete_file(const char* path) override;
    Result32 seek_file(uint16_t handle, int32_t offset, SeekOrigin origin) override;
    FileTime get_file_time(uint16_t handle) override;
    uint16_t set_file_time(uint16_t handle, uint16_t date, uint16_t time) override;
    DosBuffer get_dta() override;
    void set_dta(DosBuffer dta) override;
    uint16_t find_first(const char* path, uint16_t attributes) override;
    uint16_t make_directory(const char* path) override;
    uint16_t change_directory(const char* path) override;
    DiskFree disk_free_space(uint8_t drive) override;
    Result same_file(uint16_t handle, const char* path) override;
    void set_unfinished_file(uint16_t handle, const char* path) override;

    // ---- PC video BIOS and hardware: forwarded to the console ---------------
    VideoMode video_mode() override;
    void set_cursor(uint8_t page, uint8_t row, uint8_t column) override;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) override;
    void teletype(uint8_t ch, uint8_t page) override;
    uint8_t ega_information(uint8_t bl) override;
    uint8_t in_port(uint16_t port) override;
    void disable_interrupts() override;
    void enable_interrupts() override;

    // ---- host side: for the command interpreter and program execution -------
    Console& console() { return console_; }
    DriveMap& drives() { return drives_; }
    DosState& dos_state();
    const HostSettings& settings() const { return settings_; }

    // The canonical form of a DOS path ("C:\DIR\FILE.EXT") against the current
    // drive and directories, with its host path (drives.h). error: 0, 3, 15.
    ResolvedPath resolve_path(std::string_view dos_path);
    // Only the canonical text; empty when the path is bad (error in *error).
    std::string canonical_path(std::string_view dos_path, uint16_t* error = nullptr);

    // The DOS environment strings of this program ("NAME=value"), in order.
    const std::vector<std::string>& environment() const { return environment_; }
    // The same as one block: each string with its NUL (as run_program takes it).
    std::string environment_block() const;
    // The value of a DOS environment variable (the string that begins exactly
    // with name and "="), or nullopt.
    std::optional<std::string> environment_value(std::string_view name) const;
    // The program's own DOS path, as stored behind the environment.
    const std::string& own_dos_path() const { return own_dos_path_; }
    const std::string& command_tail() const { return command_tail_; }

    // Ends the program: closes every handle, shuts the console down, exits.
    [[noreturn]] void end_program(uint8_t code);
    // The system's answer to CTRL-BREAK: "^C" and CR LF, then the program ends
    // with exit_code_break.
    [[noreturn]] void break_program();

    // For a program of the host layer that goes on after a break or after
    // Abort at the critical-error question: the command interpreter during
    // a built-in command, which goes back to its prompt as COMMAND.COM's own
    // handlers do. Called where the system would end the program; it must
    // not return (it throws to the program's own loop), else the program
    // ends after all. An empty handler restores the default.
    void set_abort_handler(std::function<void()> handler) { abort_handler_ = std::move(handler); }

    // Whether the drive of a DOS path can be used, as the first access to it
    // would find out: 0; 15 for an invalid drive; 21 when it is not ready and
    // the critical-error question was answered Ignore or Fail (Retry asks
    // again, Abort ends the program or goes to the abort handler).
    uint16_t check_drive(std::string_view dos_path);

    // Replaces the final step of end_program (default: the process exits).
    // For tests that run a program inside the test process; the replacement
    // must not return (it may throw).
    using Terminator = void (*)(uint8_t code);
    void set_terminator(Terminator terminator) { terminator_ = terminator; }

    struct OpenFile;  // host_services.cc

private:
    struct Path;
    ResolvedPath resolve_checked(const char* path, bool writing, uint16_t& error);
    bool drive_ready(uint8_t drive, bool writing);
    // Whether the disk a file was opened on is in its drive; when it is not,
    // the critical-error question "Invalid disk change" until it is again
    // (Retry looks again) or the answer is Ignore or Fail (false).
    bool disk_present(const OpenFile& f, bool writing);
    CriticalAction critical_error(uint8_t drive, uint16_t error, bool writing);
    // Asks the critical-error question about error on drive until cleared()
    // holds after a Retry; false for Ignore or Fail; Abort ends the program
    // (or goes to the abort handler).
    bool ask_until(uint8_t drive, uint16_t error, bool writing, const std::function<bool()>& cleared);
    int free_handle() const;
    OpenFile* file_of(uint16_t handle);
    uint16_t close_entry(int handle);
    void check_break();
    void setup_psp();
    // The host memory of a segment: the PC's (BIOS data area, video memory)
    // where the console keeps a machine, else the process memory.
    uint8_t* memory_at(uint16_t seg);
    uint16_t read_console_handle(uint8_t* buffer, uint16_t count, uint16_t& done);

    Console& console_;
    HostSettings settings_;
    DriveMap drives_;
    std::string own_dos_path_;
    std::string command_tail_;
    std::vector<std::string> environment_;
    std::unique_ptr<ConventionalMemory> memory_;
    std::array<std::shared_ptr<OpenFile>, max_handles> handles_;
    std::array<uint64_t, dos_drive_count> written_{};  // bytes added per drive (disk-full budget)
    std::string console_line_;                         // rest of a line read through handle 0
    DosBuffer dta_{nullptr};
    CriticalErrorHandler critical_handler_ = nullptr;
    uint16_t child_code_ = 0;
    Terminator terminator_ = nullptr;
    std::function<void()> abort_handler_;
    std::string unfinished_;  // host path of the file set by set_unfinished_file
    bool ending_ = false;
    DosState fallback_state_{};  // only when the console keeps none
};

}  // namespace platform::host
