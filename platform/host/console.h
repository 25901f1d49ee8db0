// The host side of everything the programs reach through the console and the
// PC hardware: DOS console input and output, the video BIOS, I/O ports and
// the interrupt flag. Two implementations:
// - StreamConsole: a program on its own (the self-extractor run from a host
//   shell): output goes to standard output, keys come from standard input.
// - the host PC (pc_link.h): text-mode screen in video memory, BIOS keyboard
//   buffer, teletype, terminal front end or headless screen dump.
#pragma once

#include <stdint.h>

#include "platform/host/dos_state.h"
#include "platform/services.h"

namespace platform::host {

class Console {
public:
    virtual ~Console() = default;

    // DOS console (functions 02h, 01h, 06h, 0Ah). Writes to handles 1 and 2
    // that stand for the console also arrive here, byte by byte.
    virtual void console_out(uint8_t ch) = 0;
    virtual uint8_t console_in_echo() = 0;
    virtual DirectKey direct_console_in() = 0;
    virtual void buffered_input(uint8_t* buffer) = 0;

    // Video BIOS and hardware.
    virtual VideoMode video_mode() = 0;
    virtual void set_cursor(uint8_t page, uint8_t row, uint8_t column) = 0;
    virtual void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right) = 0;
    virtual void teletype(uint8_t ch, uint8_t page) = 0;
    virtual uint8_t ega_information(uint8_t bl) = 0;
    virtual uint8_t in_port(uint16_t port) = 0;
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;

    // Memory that belongs to the machine rather than to the program: the
    // BIOS data area (segment 0040h) and video memory (B000h to BFFFh).
    // Gives null for any other segment.
    virtual uint8_t* machine_segment(uint16_t seg) = 0;

    // Where the DOS state shared by the programs of this machine lives.
    virtual DosState* dos_state() = 0;

    // Whether CTRL-BREAK was pressed since the last call (the call clears
    // it). The DOS layer asks after each console input and output that DOS
    // checks for a break (01h, 02h, 0Ah, handle I/O on the console; not 06h)
    // and then ends the program as DOS does.
    virtual bool take_break() { return false; }

    // Writes out console output that is still buffered; the DOS layer calls
    // it before it runs a child program, whose output must come after it.
    virtual void flush_output() {}

    // A program that handles CTRL-BREAK itself (the command interpreter at
    // its prompt): while catching, take_break reports nothing, 0Ah ends the
    // line when a break comes, and the program asks caught_break instead.
    // Gives false when this console cannot hand breaks over: the DOS layer
    // then ends the program on a break, as for any other program.
    enum class Caught { none, break_key, end_of_input };
    virtual bool set_break_catcher(bool on) {
        (void)on;  // nothing to switch: breaks always end the program here
        return false;
    }
    // The break caught since the last call (the call clears it).
    virtual Caught caught_break() { return Caught::none; }

    // The memory file of a machine that a child program joins (it shares the
    // screen, the keyboard buffer and the DOS state); -1 when there is none.
    virtual int shared_fd() const { return -1; }

    // Called once when the program ends (by exit or by a break): flushes
    // output, writes the screen dump, restores the terminal.
    virtual void shutdown() = 0;
};

}  // namespace platform::host
