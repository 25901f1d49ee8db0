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
    std::string dos_path;
    std::string host_path;
    // Set by 5701h; given to the file when it is closed, so that the writes
    // before the close cannot change it.
    bool time_set = false;
    uint16_t date = 0;
    uint16_t time = 0;
};

}  // namespace platform::host
