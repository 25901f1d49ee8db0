// The installation run: the installer's main flow from start to exit.
//
// Owns: the screen, the target prompt, validation and confirmation, the
// space test, directory creation, the disk loop in archive or copy mode, and
// completion with the keystrokes left behind. Guarantees: exit code 0 on
// every path; nothing is created before the target is confirmed and the
// space found; a disk whose archive program fails, or a target that cannot
// be created or entered, ends the run with "Canceled!". Relies on the
// services of services.h and the settings of settings.h; hands over to setup
// mode (setup.h) when the target is SETUP.
#pragma once

#include <stdint.h>

#include "installer/services.h"
#include "platform/services.h"

namespace installer {

// The installer program: reads its settings from its own settings block.
void program_main(platform::Services& services);

// The run with the settings taken from the given settings block, keeping
// kept_paragraphs of the program's memory block (shrink_memory).
[[noreturn]] void run_installation(platform::Services& services, const uint8_t* block,
                                   uint16_t block_size, uint16_t kept_paragraphs = segment_paragraphs);

// An empty line, "Installation " and the status word, an empty line.
void status_line(Machine& m, const char* word);

}  // namespace installer
