// FakeServices: the services seam in memory, for unit tests of the core.
//
// Owns: in-memory drives (folders and files with attributes and DOS date and
// time), a handle table, a simulated conventional memory (program segment
// prefix, environment, blocks handed out by allocate_memory from one free
// area whose size the test sets), the console transcript and the scripted
// keys, injectable failures and a call log.
//
// Guarantees:
// - DOS semantics the core relies on: error 2/3 for missing files and paths,
//   5 for a read-only file or a directory in the way, cut to 0 on create,
//   read-only handles refuse writes, names looked up without regard to case,
//   "\" and "/" both separate, ".." stops at the root.
// - exit() throws ProgramExit with the code; run_program() catches it.
// - The machine parts (video BIOS, ports, interrupts, exec, free disk space,
//   file-name parsing, memory outside the simulated 1 MiB program area) fail
//   the test loudly with ADD_FAILURE unless a subclass overrides them.
// - A key asked for when no scripted key is left fails the test and throws
//   FakeAbort, so a program waiting for input cannot hang the test.
//
// Memory model: no memory control blocks; an allocation of n paragraphs takes
// exactly n from the free area, so a test that sets the largest free block to
// 2,514 + 1,000 sees 1,000 paragraphs left after the state block.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace test_support {

// Thrown by FakeServices::exit; the program ends there.
struct ProgramExit {
    uint8_t code;
};

// Thrown when the fake cannot go on (no scripted key left); the test has
// already been failed.
struct FakeAbort {
    std::string why;
};

struct FakeFile {
    bool directory = false;
    std::vector<uint8_t> bytes;
    uint8_t attributes = 0;  // platform::FileAttribute bits
    uint16_t date = 0;
    uint16_t time = 0;
};

class FakeServices : public platform::Services {
public:
    // Drive C: exists, is current, its current directory is the root. The
    // largest free block is 0x9B00 paragraphs (640 KB less a small DOS).
    FakeServices();
    virtual ~FakeServices();

    static constexpr uint16_t psp = 0x0100;
    static constexpr uint16_t environment = 0x0060;  // 0xA0 paragraphs up to the PSP
    static constexpr uint16_t free_start = 0x0500;   // behind the program's 1,024 paragraphs

    // ---- drives and files (paths as DOS takes them) ------------------------
    void add_drive(char letter);
    void set_current_drive(char letter);
    void set_current_directory(char letter, const std::string& directory);  // "\" or "\SUB"
    void put_file(const std::string& path, std::string_view bytes, uint8_t attributes = 0,
                  uint16_t date = 0, uint16_t time = 0);
    void put_file(const std::string& path, const std::vector<uint8_t>& bytes,
                  uint8_t attributes = 0, uint16_t date = 0, uint16_t time = 0);
    void put_directory(const std::string& path);  // parents are made too
    const FakeFile* find(const std::string& path) const;  // null if absent
    std::string contents(const std::string& path) const;  // "" if absent
    // Every node as "C:\DIR\NAME" (folders with a trailing "\"), sorted;
    // roots are left out.
    std::vector<std::string> listing() const;
    int open_handles() const;

    // ---- process -----------------------------------------------------------
    void set_command_tail(std::string_view tail);  // at most 126 bytes
    // Environment strings ("NAME=VALUE") and the program path behind them, as
    // DOS 3 stores it; an empty program_path stores none (DOS 2).
    void set_environment(const std::vector<std::string>& strings, const std::string& program_path);
    void set_dos_version(uint8_t major, uint8_t minor);
    void set_largest_free(uint16_t paragraphs);
    uint16_t largest_free() const { return free_paragraphs_; }

    // ---- console -----------------------------------------------------------
    std::string transcript;       // every byte written to the console
    void type_keys(std::string_view keys);
    size_t keys_left() const { return keys_.size(); }

    // ---- injected failures -------------------------------------------------
    void fail_create(int nth, uint16_t error);     // the nth create_file (1-based)
    void fail_open(int nth, uint16_t error);       // the nth open_file (1-based)
    void fail_write(int nth, uint16_t error);      // the nth write_file to a file
    void set_free_bytes(char drive, uint32_t bytes);  // writes beyond are cut short
    // A read on that file whose span covers offset gives the error.
    void fail_read_at(const std::string& path, uint32_t offset, uint16_t error);

    // The key of the file set by set_unfinished_file ("C:\OUT\A.TXT"), or
    // empty.
    std::string unfinished;
    // The nth console_out from now on (1-based) meets a break: the fake
    // ends the program as DOS does ("^C" CR LF, exit code 255), deleting
    // the unfinished file first, as the platform must.
    void break_at_output(int nth);

    // One line per call of the file, directory and memory services, e.g.
    // "create_file C:\OUT\A.TXT -> 5" or "read_file 5 65024 -> 100".
    std::vector<std::string> calls;
    int count_calls(std::string_view prefix) const;

    // ---- platform::Services ------------------------------------------------
    void console_out(uint8_t ch) override;
    uint8_t console_in_echo() override;
    platform::DirectKey direct_console_in() override;
    void buffered_input(uint8_t* buffer) override;

    platform::DosVersion dos_version() override;
    uint16_t psp_segment() override;
    platform::SystemArea system_area(uint16_t seg) override;
    platform::Result allocate_memory(uint16_t paragraphs) override;
    platform::StateBlock state_block(uint16_t seg, uint16_t paragraphs) override;
    platform::InputBlock input_block(uint16_t seg) override;
    platform::OutputBlock output_block(uint16_t seg) override;
    uint16_t resize_memory(uint16_t seg, uint16_t paragraphs) override;
    platform::Result exec(const char* path, const platform::ExecParams& params) override;
    uint16_t child_return_code() override;
    [[noreturn]] void exit(uint8_t code) override;
    platform::Result parse_filename(const char* text, uint8_t mode, uint8_t* fcb) override;
    platform::CriticalErrorHandler critical_error_handler() override;
    void set_critical_error_handler(platform::CriticalErrorHandler handler) override;

    platform::Result create_file(const char* path, uint16_t attributes) override;
    platform::Result open_file(const char* path, uint8_t mode) override;
    uint16_t close_file(uint16_t handle) override;
    platform::Result read_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) override;
    platform::Result write_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) override;
    uint16_t delete_file(const char* path) override;
    platform::Result32 seek_file(uint16_t handle, int32_t offset, platform::SeekOrigin origin) override;
    platform::FileTime get_file_time(uint16_t handle) override;
    uint16_t set_file_time(uint16_t handle, uint16_t date, uint16_t time) override;
    platform::DosBuffer get_dta() override;
    void set_dta(platform::DosBuffer dta) override;
    uint16_t find_first(const char* path, uint16_t attributes) override;
    uint16_t make_directory(const char* path) override;
    uint16_t change_directory(const char* path) override;
    platform::DiskFree disk_free_space(uint8_t drive) override;
    platform::Result same_file(uint16_t handle, const char* path) override;
    void set_unfinished_file(uint16_t handle, const char* path) override;

    platform::VideoMode video_mode() override;
    void set_cursor(uint8_t page, uint8_t row, uint8_t column) override;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) override;
    void teletype(uint8_t ch, uint8_t page) override;
    uint8_t ega_information(uint8_t bl) override;
    uint8_t in_port(uint16_t port) override;
    void disable_interrupts() override;
    void enable_interrupts() override;

protected:
    // Resolves a DOS path to its key ("C:" for a root, "C:\DIR\NAME").
    struct Resolved {
        uint16_t error;  // 0, or 3 when the path cannot be formed
        std::string key;
        std::string parent;  // key of the folder that holds it
        std::string leaf;    // last component, upper case; "" for a root
    };
    Resolved resolve(const char* path) const;
    FakeFile* node(const std::string& key);

private:
    // The memory of a block allocate_memory gave.
    uint8_t* block_at(uint16_t seg);

    struct Handle {
        std::string key;
        uint32_t position = 0;
        uint8_t mode = 0;  // 0 read, 1 write, 2 both
    };
    struct ReadFault {
        std::string key;
        uint32_t offset;
        uint16_t error;
    };

    std::map<std::string, FakeFile> nodes_;
    std::map<uint16_t, Handle> handles_;
    std::map<char, uint64_t> free_bytes_;
    char current_drive_ = 'C';
    std::map<char, std::string> current_directory_;  // key suffix, "" or "\SUB"

    std::vector<uint8_t> memory_;
    uint16_t free_paragraphs_ = 0x9B00;
    uint16_t next_segment_ = free_start;
    platform::DosVersion version_{3, 30};
    platform::DosBuffer dta_{nullptr};
    platform::CriticalErrorHandler critical_handler_ = nullptr;
    std::deque<uint8_t> keys_;

    int outputs_to_break_ = 0;  // 0: no break armed
    int creates_ = 0;
    int opens_ = 0;
    std::map<int, uint16_t> open_faults_;
    int writes_ = 0;
    std::map<int, uint16_t> create_faults_;
    std::map<int, uint16_t> write_faults_;
    std::vector<ReadFault> read_faults_;

    bool folder_exists(const std::string& key) const;
    void log(std::string line);
};

// Runs a program entry until it exits; gives its exit code, or -1 when the
// fake aborted it (the test has then failed already) or it returned without
// exiting (which fails the test).
int run_program(FakeServices& services, void (*entry)(platform::Services&));

// The transcript with control bytes shown as <0D>, <0A>, <08> and bytes
// above 0x7E as <B0>, for failure messages.
std::string visible(std::string_view bytes);

}  // namespace test_support
