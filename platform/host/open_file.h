// One entry of the handle table (host_services.cc, files.cc): a standard
// device or an open host file with what DOS keeps beside it.
#pragma once

#include <stdint.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_services.h"

namespace platform::host {

struct HostServices::OpenFile {
    enum class Kind { console, null_device, file };

    OpenFile(Kind k, uint8_t a) : kind(k), access(a) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }

    Kind kind;
    uint8_t access;  // 0 read, 1 write, 2 read and write
    int fd = -1;     // host descriptor of a file, with its flock held
    uint8_t drive = 0;
    uint8_t disk = 0;  // the disk of the drive's set it was opened on
    std::string dos_path;
    std::string host_path;
    // Set by 5701h and given to the file at once; given again when it is
    // closed if writes came after it, so that they cannot change it.
    bool time_set = false;
    bool written_since_time = false;
    uint16_t date = 0;
    uint16_t time = 0;
    time_t host_time = 0;  // date and time as a host time, worked out once
};

}  // namespace platform::host
