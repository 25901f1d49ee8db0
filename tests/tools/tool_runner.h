// Runs the built `tallyset` as a user would: a process in a folder of its
// own, standard output and error captured as raw bytes.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace tool_test {

inline std::string tool() { return e2e::build_dir() + "/tallyset"; }

inline bool have_tool() { return !e2e::build_dir().empty() && ::access(tool().c_str(), X_OK) == 0; }

#define NEED_TOOL() \
    if (!tool_test::have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with the tallyset tool"

// tallyset ARGS... in cwd, with stdin empty.
inline e2e::Outcome tallyset(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& keys = "") {
    std::vector<std::string> argv{tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::run(argv, cwd, {"PATH=/usr/bin:/bin"}, keys);
}

// What `tallyset COMMAND --help` prints.
inline std::string help_of(const std::string& command) {
    e2e::TempDir here;
    return tallyset({command, "--help"}, here.path()).out;
}

}  // namespace tool_test
