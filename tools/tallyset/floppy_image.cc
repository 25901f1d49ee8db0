#include "tools/tallyset/floppy_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/tallyset/text.h"

extern char** environ;

namespace tallyset {
namespace {

// Runs an mtools program with argv (no shell), its output kept for the
// error message. False with the reason.
bool run_mtools(const std::vector<std::string>& args, std::string* error) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("cannot run ") + args[0] + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Names as DOS shows them (upper-case 8.3, no long names), and no
    // question asked should a name be there already.
    std::vector<std::string> env_strings = {"MTOOLS_NO_VFAT=1"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MTOOLS_NO_VFAT=", 15) != 0) env_strings.push_back(*e);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) {
        *error = spawned == ENOENT ? args[0] + " was not found: floppy images are made with mtools "
                                               "(Debian's mtools package, which scripts/setup installs)"
                                   : "cannot run " + args[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    const size_t line = said.rfind('\n');
    *error = args[0] + " failed" + (said.empty() ? "" : ": " + shown(said.substr(line == std::string::npos ? 0 : line + 1)));
    return false;
}

}  // namespace

bool valid_volume_label(const std::string& label) {
    if (label.empty() || label.size() > 11 || label[0] == ' ') return false;
    for (char c : label) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

bool make_floppy_image(const std::string& path, uint32_t kb, const std::string& label, uint32_t serial,
                       const std::vector<ImageFile>& files, std::string* error) {
    char serial_text[9];
    std::snprintf(serial_text, sizeof serial_text, "%08X", serial);
    bool ok = run_mtools({"mformat", "-C", "-f", std::to_string(kb), "-v", label, "-N", serial_text, "-i", path, "::"},
                         error);
    for (const ImageFile& f : files) {
        if (!ok) break;
        ok = run_mtools({"mcopy", "-m", "-i", path, f.host_path, "::" + f.dos_name}, error);
        if (!ok) *error = "cannot put " + f.dos_name + " on " + shown(path) + ": " + *error;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace tallyset
