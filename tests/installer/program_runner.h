// Running the built programs (INSTALL.COM, tallyset) from the tests: in a
// folder of their own, with keys on standard input and settings in the
// environment.
#pragma once

#include <string>
#include <vector>

namespace installer_testing {

struct ProgramRun {
    int exit_code = -1;  // -1: did not run or was killed
    std::string out;     // standard output
    std::string err;     // standard error
};

// The build folder (TALLYSET_BUILD_DIR), or "" outside CTest.
std::string build_dir();

// A fresh empty folder under the system's temporary folder, removed again
// when the test program ends.
std::string temp_folder();

// Runs program with args in folder cwd, input on standard input, env added to
// the environment ("NAME=value"); ends it after 30 seconds.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& env = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace installer_testing
