// The host file that a program of the kit is writing and has not finished,
// kept where a signal handler can reach it.
//
// Guarantees: while a file is set, SIGINT, SIGTERM and SIGHUP delete it
// before they take their course: the handler that was in place before (a
// console's, which gives the terminal back and ends the process) or the
// default action. A signal that was ignored when the first file was set stays
// ignored. The handlers go in with the first file set and stay.
//
// Relies on: being set and cleared from one thread. The handler reads the
// other of two slots from the one being written, so a signal that lands
// during an update sees the old path or the new one, whole.
#pragma once

#include <string>

namespace platform::host {

// host_path: the file's host path, free of symbolic links; empty clears it.
void set_unfinished_host_file(const std::string& host_path);

}  // namespace platform::host
