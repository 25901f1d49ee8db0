// Program execution on the host PC (DOS function 4B00h): runs a program file
// of the kit (a host executable) as a child that shares this program's PC.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/services.h"

namespace platform::host {

class HostServices;

struct ExecOutcome {
    uint16_t error;      // DOS error code of the start; 0 when the program ran
    uint8_t exit_code;   // the child's exit code (function 4Dh)
};

// host_path: the program file on the host; dos_path: the same file as a DOS
// path (it becomes the program path behind the child's environment).
// command_tail: the tail as DOS passes it (without length byte and CR).
// environment: the DOS environment strings, each NUL-terminated, as one block.
ExecOutcome run_program(HostServices& parent, const std::string& host_path,
                        const std::string& dos_path, const std::string& command_tail,
                        const std::string& environment);

}  // namespace platform::host

namespace platform::host {

// The COMSPEC value that programs started on the host get when no setting
// names another interpreter: the kit's own command interpreter. Empty when
// it cannot be found.
std::string default_comspec();

class DriveMap;

// The same for a program whose drives are being set up: when no drive
// holds the interpreter's folder, the folder is mapped to the highest free
// letter (Z: when it is free) and the interpreter named there.
std::string default_comspec(DriveMap& drives);

}  // namespace platform::host
