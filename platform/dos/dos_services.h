// The services on real DOS: interrupt 21h, the video BIOS (interrupt 10h),
// the critical-error vector (interrupt 24h), I/O ports and the interrupt
// flag, each call one software interrupt with its registers.
//
// The programs run in one segment from their program segment prefix on
// (start.S), so the prefix is DS and every near pointer is an offset in it.
// Calls that take a buffer in another segment load DS for the call alone;
// the input and output blocks stay in FS and GS from the calls that hand
// them out (platform/dos/far.h). The platform's own services: same_file
// compares canonical names (function 60h), and an unfinished file is
// deleted at a break by an interrupt 23h handler of ours (interrupts.S),
// which ends the program with exit code 255, and after Abort at a critical
// error, which an interrupt 24h handler of ours turns into a failure of the
// call, by the call's wrapper, which ends the program with exit code 254.
//
// Relies on: DOS 2 or later (the self-extractor), DOS 3 for what only DOS 3
// has (the program path, canonical names; function 62h is not used); a BIOS
// and resident programs that keep the registers they do not return values
// in, FS, GS and the high halves of the 32-bit registers included, except BP,
// which some BIOSes lose when they scroll and which is saved around every
// video call.
#pragma once

#include <stdint.h>

#include "platform/services.h"

namespace platform::dos {

class DosServices final : public Services {
public:
    constexpr DosServices() = default;

    void console_out(uint8_t ch) override;
    uint8_t console_in_echo() override;
    DirectKey direct_console_in() override;
    void buffered_input(uint8_t* buffer) override;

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

    VideoMode video_mode() override;
    void set_cursor(uint8_t page, uint8_t row, uint8_t column) override;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) override;
    void teletype(uint8_t ch, uint8_t page) override;
    uint8_t ega_information(uint8_t bl) override;

    uint8_t in_port(uint16_t port) override;
    void disable_interrupts() override;
    void enable_interrupts() override;
};

}  // namespace platform::dos
