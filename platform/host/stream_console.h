// The console of a program on its own (the self-extractor run from a host
// shell): DOS console output goes to standard output, keys come from
// standard input, one byte per key.
//
// Output: when standard output is not a terminal, the bytes pass unchanged
// (buffered, flushed before every key read, before a child program runs and
// at shutdown), so a transcript compares byte for byte. On a terminal each
// byte is shown at once as its code page 437 glyph (cp437.h); CR, LF, BS
// (cursor back) and BEL pass as controls, a tab becomes spaces to the next
// multiple of 8, and no other byte reaches the terminal raw.
//
// Input: a terminal is put in raw mode for the program's life and restored on
// every way out (shutdown, exit, the signals that end a process). On a
// terminal, CTRL-C is also looked for at every console output, as DOS does:
// it is a break there too (take_break), and the output waits. When input
// has ended and a key is awaited (01h, 0Ah, or 06h finding nothing more will
// ever come), the end-of-input handler runs: the DOS layer treats it as a
// break and ends the program (host_services.h).
//
// The BIOS data area and video memory are process-local and inert; the video
// BIOS calls are minimal (mode 3, 80 columns, page 0; teletype writes the
// byte to standard output); the DosState is process-local.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/host/console.h"

namespace platform::host {

class StreamConsole final : public Console {
public:
    // in_fd and out_fd: the host descriptors for keys and output (0 and 1 for
    // a program; pipes in tests). initial: the DosState to start from.
    StreamConsole(int in_fd, int out_fd, const DosState& initial);
    ~StreamConsole() override;

    // Called when a key is awaited and input has ended; must not return
    // (the DOS layer ends the program). Without one, the key read gives 1Ah
    // (CTRL-Z), as DOS reads at the end of a redirected input file, and 0Ah
    // ends the line there.
    void set_end_of_input_handler(std::function<void()> handler);

    void console_out(uint8_t ch) override;
    uint8_t console_in_echo() override;
    DirectKey direct_console_in() override;
    void buffered_input(uint8_t* buffer) override;

    VideoMode video_mode() override;
    void set_cursor(uint8_t page, uint8_t row, uint8_t column) override;
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) override;
    void teletype(uint8_t ch, uint8_t page) override;
    uint8_t ega_information(uint8_t bl) override;
    uint8_t in_port(uint16_t port) override;
    void disable_interrupts() override;
    void enable_interrupts() override;

    uint8_t* machine_segment(uint16_t seg) override;
    DosState* dos_state() override { return &state_; }
    // CTRL-C (byte 03h) read by 01h or 0Ah, or typed on a terminal and seen
    // at console output.
    bool take_break() override;
    void flush_output() override { flush(); }
    void shutdown() override;

    // Whether output goes to a terminal (and is shown through the glyphs).
    bool output_is_terminal() const { return out_terminal_; }

private:
    enum class KeyRead { key, none, ended };
    KeyRead read_key(bool wait, uint8_t& key);
    void look_for_break();
    uint8_t await_key();
    void flush();
    void emit(uint8_t ch);

    int in_fd_;
    int out_fd_;
    bool out_terminal_;
    bool in_terminal_;
    bool input_ended_ = false;
    bool shut_down_ = false;
    bool break_pending_ = false;
    bool retrace_ = false;
    int column_ = 0;                        // for tab stops on a terminal
    std::string pending_;                   // output not yet written
    std::string typed_ahead_;               // keys read by look_for_break, not yet taken
    std::unique_ptr<uint8_t[]> machine_;    // BIOS data area and video region, 64 KiB each
    DosState state_;
    std::function<void()> end_of_input_;
};

}  // namespace platform::host
