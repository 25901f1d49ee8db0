// The commands of the `tallyset` tool, one file each; main.cc holds the
// table that names them.
#pragma once

#include <string>
#include <vector>

namespace tallyset {

// Each takes the arguments after the command's name and gives the exit
// code: 0 done, 1 failed (said on standard error in one line), 2 a usage
// error.
using CommandArguments = std::vector<std::string>;
int run_decode(const CommandArguments& args);
int run_disk(const CommandArguments& args);
int run_dos(const CommandArguments& args);
int run_dosbox(const CommandArguments& args);
int run_encode(const CommandArguments& args);
int run_extract(const CommandArguments& args);
int run_list(const CommandArguments& args);
int run_pack(const CommandArguments& args);
int run_settings(const CommandArguments& args);
int run_sfx(const CommandArguments& args);
int run_test(const CommandArguments& args);
int run_web(const CommandArguments& args);

// The folder that holds the running tool (and the programs built beside it).
std::string tool_directory();

}  // namespace tallyset
