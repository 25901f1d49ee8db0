// The installer's screen, keyboard and DOS services, over platform::Services.
//
// Owns: what each service does for the installer (video memory writes with
// the adapter's segment and snow-free timing, cursor and screen through the
// video BIOS, console output through DOS handle 1, line and key input, the
// BIOS keyboard buffer, free space under its own critical-error handler,
// directories, commands through the command interpreter, the program path).
// Guarantees: nothing is written outside the keyboard buffer, the command
// tail or the caller's buffers; paths are cut to 79 bytes; every failure
// other than the ones a service gives back is swallowed, as the installer's
// flow expects. Relies on DOS 3 or later for the program path.
#pragma once

#include <stdint.h>

#include "installer/text.h"
#include "platform/services.h"

namespace installer {

// The machine as the installer sees it. The video segment and the
// slow-adapter flag are settled on the first put_text and kept.
struct Machine {
    platform::Services& dos;
    bool video_settled;
    bool slow_adapter;    // colour adapter without EGA BIOS: wait for retrace
    uint16_t video_segment;
};

inline Machine machine_for(platform::Services& dos) { return Machine{dos, false, false, 0}; }

// The BIOS keyboard buffer holds 16 words, one always kept free.
inline constexpr uint16_t keyboard_buffer_keys = 15;
// DOS takes a command tail of 126 characters; " /C " takes four of them.
inline constexpr uint16_t command_limit = 122;
// Directory paths are cut to this many bytes.
inline constexpr uint16_t path_limit = 79;

// A .COM program's one 64 KiB segment, in paragraphs.
inline constexpr uint16_t segment_paragraphs = 0x1000;

// Shrinks the program's memory block to paragraphs from its PSP on (its own
// 64 KiB segment, unless the build knows its image, data and stack take
// less), so that the command interpreter and its programs have the rest of
// memory.
void shrink_memory(Machine& m, uint16_t paragraphs = segment_paragraphs);

void clear_screen(Machine& m);
void put_text(Machine& m, const uint8_t* text, uint16_t length, uint8_t row, uint8_t column,
              uint8_t attribute);
void set_cursor(Machine& m, uint8_t row, uint8_t column);

enum LineEnd : bool { no_line_end = false, line_end = true };
void print_text(Machine& m, const uint8_t* text, uint16_t length, LineEnd end);
void print_text(Machine& m, const char* text, LineEnd end);
void print_text(Machine& m, const Text& text, LineEnd end);
void print_number(Machine& m, int32_t n);
void beep(Machine& m);

void read_line(Machine& m, Text& out);
void read_key(Machine& m, Text& out);

// Keystrokes a text makes in the keyboard buffer: one per byte, a 0 byte and
// the byte after it making one extended key.
uint16_t keystroke_count(const Text& keys);
// Replaces the keyboard buffer's contents by the text's keystrokes, at most
// keyboard_buffer_keys of them; gives how many were placed.
uint16_t stuff_keys(Machine& m, const Text& keys);

void own_path(Machine& m, Text& out);
// Free bytes on the drive named by the first character (empty: the current
// drive); -1 for an invalid drive or one that is not ready.
int32_t free_space(Machine& m, const Text& drive);

// DOS error codes are given back; the installer's flow ignores them except
// where it says so.
uint16_t make_directory(Machine& m, const Text& path);
uint16_t change_directory(Machine& m, const Text& path);
// True when the path names an existing directory (a drive's root counts).
bool directory_exists(Machine& m, const Text& path);

struct CommandOutcome {
    bool ran;           // the command interpreter was started and returned
    uint8_t exit_code;  // its exit code (function 4Dh), when it ran
};
// Runs the command through the command interpreter named by COMSPEC. Nothing
// runs when COMSPEC is missing, the interpreter cannot be started, or the
// command is longer than command_limit.
CommandOutcome run_command(Machine& m, const Text& command);

[[noreturn]] void end_program(Machine& m);

}  // namespace installer
