// The other programs a command runs (mtools for floppy images, DOSBox under
// timeout): started without a shell, the program looked up on PATH, with
// standard input from /dev/null and standard output and error together into
// one descriptor the caller holds (a pipe to read, or a log file), in this
// tool's own environment with some variables set.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tallyset {

// This tool's environment with each NAME=VALUE of set taking the place of
// the variable's own value (or added), as a program is started with it.
std::vector<std::string> environment_with(const std::vector<std::string>& set);

// Starts args[0] with args and env, its standard output and error going
// to output_fd. 0 with *pid set, else the errno of the failure (ENOENT:
// no such program on PATH).
int start_program(const std::vector<std::string>& args, const std::vector<std::string>& env, int output_fd,
                  pid_t* pid);

// Waits for a program started to end; gives its wait status.
int wait_for(pid_t pid);

// Whether program (a name looked up on PATH, or a path when it holds a
// '/') is there to be run.
bool on_path(const std::string& program);

}  // namespace tallyset
