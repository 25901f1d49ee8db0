// DOS error codes as the system calls return them (0 means success).
#pragma once

#include <stdint.h>

namespace platform {

enum DosError : uint16_t {
    dos_ok = 0,
    dos_invalid_function = 1,
    dos_file_not_found = 2,
    dos_path_not_found = 3,
    dos_too_many_open_files = 4,
    dos_access_denied = 5,
    dos_invalid_handle = 6,
    dos_arena_trashed = 7,
    dos_insufficient_memory = 8,
    dos_invalid_block = 9,
    dos_bad_environment = 10,
    dos_bad_format = 11,
    dos_invalid_access = 12,
    dos_invalid_data = 13,
    dos_invalid_drive = 15,
    dos_current_directory = 16,
    dos_not_same_device = 17,
    dos_no_more_files = 18,
    dos_write_protected = 19,
    dos_unknown_unit = 20,
    dos_drive_not_ready = 21,
    dos_unknown_command = 22,
    dos_crc_error = 23,
    dos_seek_error = 25,
    dos_sector_not_found = 27,
    dos_write_fault = 29,
    dos_read_fault = 30,
    dos_general_failure = 31,
    dos_sharing_violation = 32,
    dos_lock_violation = 33,
    dos_invalid_disk_change = 34,
    dos_file_exists = 80,
    // Not DOS's own: the kit's code for a write of which DOS took fewer
    // bytes than asked (a full disk), "Disk full or write error".
    dos_short_write = 101,
};

}  // namespace platform
