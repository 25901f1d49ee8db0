// The part of DOS's own state that all programs of one machine share: the
// current drive, the current directory of every drive and, for a drive
// given a set of disks, which disk is in it. A program started on its own
// keeps it in its process; programs that run on one host PC keep it in the
// PC's shared image, so a drive change made by the command interpreter
// holds for its caller too, as under DOS, and a disk put in holds for every
// program.
#pragma once

#include <stdint.h>

namespace platform::host {

struct DosState {
    static constexpr int drive_count = 26;
    static constexpr int directory_size = 68;  // "\" + 63 characters + NUL, rounded

    uint8_t current_drive;                              // 0 = A:
    char current_directory[drive_count][directory_size];  // "\" or "\SUB\DIR", upper case
    // A drive given several host folders holds a set of disks, one of them
    // in the drive at a time (drives.h). 0 or 1 disks: a fixed disk.
    uint8_t disk_count[drive_count];
    uint8_t disk_in_drive[drive_count];  // 0: the first disk
    // Disk changes of each drive so far, so that every program of the PC
    // sees that one happened since it last looked.
    uint16_t disk_changes[drive_count];
};

}  // namespace platform::host
