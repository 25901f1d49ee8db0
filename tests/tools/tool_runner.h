// Runs the built `tallyset` as a user would: a process in a folder of its
// own, standard output and error captured as raw bytes. Every run is
// bounded by timeout(1), so a command that blocks (on a FIFO, say) fails
// its test instead of hanging it.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace tool_test {

inline std::string tool() { return e2e::build_dir() + "/tallyset"; }

inline bool have_tool() { return !e2e::build_dir().empty() && ::access(tool().c_str(), X_OK) == 0; }

#define NEED_TOOL() \
    if (!tool_test::have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with the tallyset tool"

// Exit code of timeout(1) when the command ran out of time.
constexpr int timed_out = 124;

struct Run {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    std::string keys;    // standard input
    std::string stdout_to;  // a path for standard output instead of the capture
    unsigned long memory_limit_kb = 0;  // ulimit -v for the command; 0: none
};

// tallyset ARGS... in cwd.
inline e2e::Outcome tallyset(const std::vector<std::string>& args, const std::string& cwd, const Run& how = {}) {
    std::vector<std::string> argv;
    if (!how.stdout_to.empty() || how.memory_limit_kb != 0) {
        std::string script;
        if (how.memory_limit_kb != 0) script += "ulimit -v " + std::to_string(how.memory_limit_kb) + " && ";
        script += "exec \"$@\"";
        if (!how.stdout_to.empty()) script += " >'" + how.stdout_to + "'";
        argv = {"/bin/sh", "-c", script, "sh"};
    }
    for (const char* t : {"/usr/bin/timeout", "-k", "5", "60"}) argv.push_back(t);
    argv.push_back(tool());
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::run(argv, cwd, how.env, how.keys);
}

// What `tallyset COMMAND --help` prints.
inline std::string help_of(const std::string& command) {
    e2e::TempDir here;
    return tallyset({command, "--help"}, here.path()).out;
}

}  // namespace tool_test
