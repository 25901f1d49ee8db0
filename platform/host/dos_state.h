// The part of DOS's own state that all programs of one machine share: the
// current drive and the current directory of every drive, and which disk of
// a disk set each drive holds. A program started on its own keeps it in its
// process; programs that run on one host PC keep it in the PC's shared
// image, so a drive change made by the command interpreter holds for its
// caller too, as under DOS, and a disk put in holds for every program.
#pragma once

#include <stdint.h>

namespace platform::host {

struct DosState {
    static constexpr int drive_count = 26;
    static constexpr int directory_size = 68;  // "\" + 63 characters + NUL, rounded

    uint8_t current_drive;                              // 0 = A:
    char current_directory[drive_count][directory_size];  // "\" or "\SUB\DIR", upper case
    // Times the disks were changed (CTRL-F4): a drive given a set of n disks
    // holds disk (disk_changes mod n) of it, the first one at the start.
    uint16_t disk_changes;
};

}  // namespace platform::host
