// The part of DOS's own state that all programs of one machine share: the
// current drive and the current directory of every drive. A program started
// on its own keeps it in its process; programs that run on one host PC keep
// it in the PC's shared image, so a drive change made by the command
// interpreter holds for its caller too, as under DOS.
#pragma once

#include <stdint.h>

namespace platform::host {

struct DosState {
    static constexpr int drive_count = 26;
    static constexpr int directory_size = 68;  // "\" + 63 characters + NUL, rounded

    uint8_t current_drive;                              // 0 = A:
    char current_directory[drive_count][directory_size];  // "\" or "\SUB\DIR", upper case
};

}  // namespace platform::host
