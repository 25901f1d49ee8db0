/*
 * Runs other programs as child processes. environment_with prepares the variables, start_program
 * launches the child with its streams redirected and hands back a pid, and wait_for collects that
 * pid's status; on_path can be asked beforehand whether the program is there. The process's own
 * environment is read here, not changed.
 */
#include "tools/tallyset/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

extern char** environ;

namespace tallyset {
namespace {

// The strings' own bytes, as argv and envp take them.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    // These point into the strings, which must outlive the call they are passed to; the null ends
    // the list.
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& v) {
            // With A=1 in set, A=0 is dropped but AB=0 stays, as the '=' is compared too.
            return s.rfind(v.substr(0, v.find('=') + 1), 0) == 0;  // the same "NAME="
        });
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

int start_program(const std::vector<std::string>& args, const std::vector<std::string>& env, int output_fd,
                  pid_t* pid) {
    std::vector<std::string> arg_strings = args, env_strings = env;
    const std::vector<char*> argv = pointers_to(arg_strings), envp = pointers_to(env_strings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    const int started = posix_spawnp(pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

int wait_for(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait, which is then taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    // Empty elements of PATH are passed over.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace tallyset
