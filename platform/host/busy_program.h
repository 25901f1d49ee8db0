// Writing a program file that a process is running.
//
// DOS lets a program rewrite its own program file (setup mode rewrites
// INSTALL.COM while INSTALL.COM runs); this host refuses to open a file that
// a process executes for writing (ETXTBSY). The host layer then puts a copy
// of the file in its place (same bytes, permissions and times) and opens the
// copy: the running process keeps the image it was started from, and the
// next start of the file loads what was written, as on DOS.
#pragma once

#include <string>

namespace platform::host {

// Replaces the busy file at host_path by a copy of itself and opens it with
// the given open(2) flags. Gives the descriptor, or -1 with errno set (the
// file is then left as it was).
int open_replacing_busy_program(const std::string& host_path, int flags);

}  // namespace platform::host
