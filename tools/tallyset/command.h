// The commands of the `tallyset` tool. Each command lives in its own file and
// registers itself with TALLYSET_COMMAND; main.cc dispatches by name.
#pragma once

#include <string>
#include <vector>

namespace tallyset {

struct Command {
    const char* name;
    const char* summary;  // one line for `tallyset --help`
    // args: the arguments after the command name. Gives the exit code.
    int (*run)(const std::vector<std::string>& args);
};

// Adds a command to the table; used through TALLYSET_COMMAND.
bool register_command(const Command& command);

// The folder that holds the running tool (and the programs built beside it).
std::string tool_directory();

}  // namespace tallyset

#define TALLYSET_COMMAND_CAT2(a, b) a##b
#define TALLYSET_COMMAND_CAT(a, b) TALLYSET_COMMAND_CAT2(a, b)
#define TALLYSET_COMMAND(name, summary, fn)                                        \
    static const bool TALLYSET_COMMAND_CAT(registered_command_, __LINE__) =        \
        ::tallyset::register_command(::tallyset::Command{name, summary, fn})
