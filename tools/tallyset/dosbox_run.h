// One run of DOSBox for `tallyset dosbox`: the configuration, the drives,
// the command and the small DOS helpers around it, and what comes back.
//
// A run happens in a work folder of its own, mounted as a drive of its own
// (the highest letter below Z: that no --drive takes): the helpers
// (KEYFEED, DISKSWAP, SCRDUMP, HOLDMEM, built from tools/dosbox/), the
// images of disk sets (linked as A1.IMG, A2.IMG ...), the keys, and the
// generated RUN.BAT that runs the command, writes its exit code (a chain of
// "if errorlevel N goto" from 255 down; DOSBox applies a redirection before
// it tests, so "if errorlevel N echo N > F" does not work) and takes the
// picture of the PC. Headless, the command's standard output is redirected
// into the work folder inside DOS and comes back as bytes.
//
// DOSBox runs with a fixed configuration (core=normal, cputype=386,
// cycles=fixed, no sound, no XMS/EMS/UMB, US keyboard), so that a run gives
// the same bytes every time, and always under `timeout -k`: a DOSBox stuck
// in a DOS call ignores SIGTERM.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tallyset::dosbox {

// DOSBox 0.74 mounts one floppy image per letter: DISKSWAP, resident,
// changes the disks of a set on CTRL-F4 (tools/dosbox/diskswap.asm).
constexpr size_t max_disks_in_set = 99;

struct Drive {
    char letter;                      // 'A'..'Y'
    std::vector<std::string> paths;   // one folder, or floppy images (the first in the drive)
    bool images = false;
    uint32_t free_megabytes = 0;      // folders: the free space DOSBox reports (0: its own)
};

struct Options {
    std::vector<Drive> drives;
    // Typed at the prompt one after the other as they stand; the last one's
    // exit code, output and screen are the run's.
    std::vector<std::string> commands;
    bool headless = true;
    std::string input;                   // headless: the keystroke bytes (standard input)
    bool redirect_output = true;         // headless: the command's standard output comes back
    std::string machine = "svga_s3";
    uint32_t memsize_megabytes = 16;
    uint32_t cycles = 20000;
    std::optional<uint16_t> free_paragraphs;  // memory left free for the command
    uint32_t timeout_seconds = 120;
};

struct Outcome {
    std::string error;                  // non-empty: the run did not finish as it should
    std::optional<int> exit_code;       // the command's, when it ran to its end
    std::string output;                 // the command's standard output (headless)
    std::optional<std::string> dump;    // the screen dump text, after the command
};

// The folder the DOS helpers are built into (beside the tool).
std::string helper_folder();

Outcome run(const Options& options);

// The keystrokes of a headless run, as the BIOS stores them (0000h for
// CTRL-BREAK): the bytes decoded as the host PC decodes its standard input.
std::vector<uint16_t> keystrokes(const std::string& input);

// The screen dump text of SCRDUMP's picture file; nullopt when malformed.
std::optional<std::string> dump_from_picture(const std::string& picture);

}  // namespace tallyset::dosbox
