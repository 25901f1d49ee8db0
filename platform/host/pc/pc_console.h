// The console of a program on the host PC: DOS console input and output over
// the machine image's keyboard buffer, teletype and video memory.
//
// Owns this program's view of the PC: the mapped image, the DOS console's
// pending scan code (the second byte of an extended key), the output
// transcript, and, in the program that created the PC, the terminal front
// end (front_end.h) and the screen dump.
//
// Guarantees:
// - Output goes through the console driver and the BIOS teletype, so it
//   wraps at column 80, scrolls at the last row and takes the attribute
//   already in each cell. A TAB moves to the next multiple of 8.
// - Keys are read from the keyboard buffer first; only when it is empty is
//   more input taken: in headless mode, the next keystroke of standard input
//   (one byte is one key, LF is ENTER, escape sequences as from a terminal);
//   with a terminal, whatever the front end pushes (when the program that
//   runs the front end is gone, the input has ended).
// - CTRL-F4 is the PC's disk-change key: it puts the next disk into every
//   drive that has a set of disks (drives.h), in its place among the keys
//   typed, and never reaches the keyboard buffer, whether the PC has disk
//   sets or not. Typed on the terminal, the change waits in the image until
//   the program next asks for the DOS state (dos_state), so that the front
//   end's thread never writes the state a program is reading: a DOS call
//   sees one disk from start to end (a path is never resolved against one
//   disk's current directory and another disk's folder, nor a handle given
//   the disk after the one it was opened on).
// - CTRL-BREAK (CTRL-C) empties the keyboard buffer, leaves the key 0000h in
//   it (as the BIOS does) and marks a break that take_break reports once,
//   to whichever program of the PC does console input or output next.
//   01h and 0Ah stop waiting at once when a break is marked; 06h never looks.
// - End of headless input: 01h and 0Ah waiting for a key end the program as
//   a break does; 06h gives "no key" once, and when it is polled again with
//   nothing else in between (a program waiting for a key) the break is
//   raised as though CTRL-BREAK had been pressed.
// - Headless output is also written to standard output as a transcript:
//   the bytes unchanged when it is not a terminal, through the code page 437
//   glyphs when it is. With a terminal front end nothing but the front end
//   writes to the terminal.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/console.h"
#include "platform/host/pc/keys.h"
#include "platform/host/pc/machine.h"
#include "platform/host/pc/pc_image.h"

namespace platform::host::pc {

class FrontEnd;

struct PcOptions {
    bool creator = false;     // this program made the PC: it draws, and dumps at the end
    int in_fd = 0;            // headless keystrokes
    int out_fd = 1;           // headless transcript; -1 for none
    bool front_end = false;   // creator with a terminal: start the front end on in_fd/out_fd
    std::string dump_path;    // TALLYSET_SCREEN: screen dump written at shutdown
};

class PcConsole final : public Console {
public:
    PcConsole(MappedImage image, PcOptions options);
    ~PcConsole() override;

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
    // With the disk changes waiting put in first.
    DosState* dos_state() override;
    bool take_break() override;
    void shutdown() override;

    // ---- host side ---------------------------------------------------------
    Machine& machine() { return machine_; }
    PcImage* image() { return image_.image; }
    // -1 when the PC is private.
    int shared_fd() const override { return image_.fd; }
    // Writes out the transcript kept so far (before a child writes its own).
    void flush_output() override { flush(); }
    void flush();

    // While catching, 0Ah ends the line when a break comes (the program
    // shows "^C" itself).
    bool set_break_catcher(bool on) override {
        catch_breaks_ = on;
        return true;
    }
    Caught caught_break() override;

    // Puts a key into the keyboard buffer as the keyboard interrupt would;
    // false (and a beep) when the buffer is full.
    bool press(uint16_t key);
    // The same without the beep: false when there is no room yet.
    bool offer(uint16_t key);
    // CTRL-BREAK as the front end delivers it.
    void press_break();
    // CTRL-F4: the next disk into each drive that has a set, from the
    // program's next look at the DOS state on. Any thread.
    void change_disks();

private:
    class Locked;
    enum class Wait { block, poll };
    // Takes the next key: from the buffer, else from input. Gives false
    // when a break is marked (01h, 0Ah) or, polling, when no key is there.
    bool next_key(uint16_t* key, Wait wait, bool stop_on_break);
    // Headless: reads keystrokes of standard input into the buffer until at
    // least one key is there or input ends. Lock not held.
    void feed_from_input(bool may_block);
    void raise_break_locked();
    // Puts in the disks of the CTRL-F4 presses waiting; the program's thread.
    void take_disk_changes();
    void echo(uint8_t ch);
    void write_transcript(uint8_t ch);
    void line_break_for_catcher(uint8_t* buffer);

    MappedImage image_;
    Machine machine_;
    PcOptions options_;
    bool interrupts_off_ = false;
    std::thread::id interrupts_owner_;     // the thread that disabled them
    std::optional<ImageLock> interrupts_lock_;  // held while they are off
    bool shut_down_ = false;
    bool catch_breaks_ = false;
    bool transcript_glyphs_ = false;
    int pending_scan_ = -1;         // second byte of an extended key for 01h/06h
    int empty_polls_at_end_ = 0;    // 06h polls in a row that found input ended
    std::string transcript_;
    KeyDecoder decoder_;
    std::unique_ptr<FrontEnd> front_end_;
};

}  // namespace platform::host::pc
