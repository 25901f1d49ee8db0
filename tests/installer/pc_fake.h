// PcFake: the FakeServices of the core tests with the PC parts the installer
// uses: video memory at B800h and B000h, the BIOS data area with its
// keyboard buffer, the video BIOS (mode, cursor, scroll, a teletype that
// writes into video memory keeping each cell's attribute), the colour status
// port, the interrupt flag, free disk space with critical errors, file-name
// parsing and program execution through a scripted command interpreter.
//
// Console output (handle 1 and function 02h) and the echo of line input go
// through the teletype, so a test reads the screen as a user would see it.
// Keys: what the BIOS keyboard buffer holds is read first, then the scripted
// keys, as the keyboard interrupt would deliver them.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_services.h"

namespace installer_testing {

struct ExecRecord {
    std::string path;     // the program started
    std::string tail;     // the command tail without its length byte
    uint8_t tail_length;  // the length byte
    std::string fcb1;     // drive byte + 11 name characters of each FCB
    std::string fcb2;
    uint16_t environment;
};

class PcFake : public test_support::FakeServices {
public:
    PcFake();

    // ---- machine settings --------------------------------------------------
    bool monochrome = false;  // CRT port B4h, video at B000h
    bool ega = true;          // answers the EGA information call
    uint8_t rows = 25;        // screen rows (the BIOS row count when ega)
    uint8_t columns = 80;

    // ---- what the test reads -----------------------------------------------
    std::vector<uint8_t> colour_memory;  // B800h, 64 KiB
    std::vector<uint8_t> mono_memory;    // B000h, 64 KiB
    std::vector<uint8_t> bda;            // 0040h, 64 KiB
    uint8_t cursor_row = 0, cursor_column = 0;  // 0-based
    int beeps = 0;
    std::vector<std::string> scrolls;  // "lines attr top left bottom right"
    int interrupt_depth = 0;           // disable_interrupts minus enable_interrupts
    int retrace_polls = 0;
    std::vector<ExecRecord> execs;
    std::vector<std::string> commands;  // the command after "/C " of each exec
    char current_drive = 'C';          // as the drive-change commands left it

    // The screen's row (1-based) as text and as attributes.
    std::string row_text(int row) const;
    std::string row_attributes(int row) const;
    // The keystrokes waiting in the BIOS keyboard buffer, as words.
    std::vector<uint16_t> waiting_keys() const;

    // ---- disks -------------------------------------------------------------
    void set_free(char drive, uint32_t bytes);  // a valid drive with that much free
    std::set<char> not_ready;                   // raise a critical error
    int critical_errors = 0;
    int system_prompts = 0;  // critical errors that met no handler of the program's

    // ---- the command interpreter -------------------------------------------
    // Called for each command (not for drive changes, which the interpreter
    // does itself); gives the exit code. Default: 0.
    std::function<uint8_t(PcFake&, const std::string&)> on_command;
    bool comspec_runs = true;  // false: exec fails with error 2
    // The files an "installed" archive or COPY writes, for the tests' own use.
    std::map<std::string, std::string> installed;

    // ---- platform::Services ------------------------------------------------
    platform::SystemArea system_area(uint16_t seg) override;
    platform::Result write_file(uint16_t handle, platform::DosBuffer buffer, uint16_t count) override;
    void console_out(uint8_t ch) override;
    platform::DirectKey direct_console_in() override;
    void buffered_input(uint8_t* buffer) override;
    platform::Result exec(const char* path, const platform::ExecParams& params) override;
    uint16_t child_return_code() override;
    platform::Result parse_filename(const char* text, uint8_t mode, uint8_t* fcb) override;
    platform::DiskFree disk_free_space(uint8_t drive) override;
    platform::VideoMode video_mode() override;
    void set_cursor(uint8_t page, uint8_t row, uint8_t column) override;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) override;
    void teletype(uint8_t ch, uint8_t page) override;
    uint8_t ega_information(uint8_t bl) override;
    uint8_t in_port(uint16_t port) override;
    void disable_interrupts() override;
    void enable_interrupts() override;

    // Takes the next key: the BIOS buffer first, then the scripted keys. A
    // scripted byte is one key; ended: no key.
    bool next_key(uint16_t& word);

private:
    std::vector<uint8_t>& video() { return monochrome ? mono_memory : colour_memory; }
    const std::vector<uint8_t>& video() const { return monochrome ? mono_memory : colour_memory; }
    void put_char(uint8_t ch);
    std::map<char, uint32_t> free_;
    uint8_t pending_scan_ = 0;
    bool scan_pending_ = false;
    uint8_t retrace_phase_ = 0;
    uint16_t return_code_ = 0;
};

}  // namespace installer_testing
