// Program execution on the host PC (DOS function 4B00h) and the kit's
// command interpreter as COMSPEC.
//
// A program of the kit is a host executable. run_program starts it as a
// child process with the contract host_main.cc reads: the command tail as
// argv[1], its own DOS path in TALLYSET_PROGRAM_PATH, its DOS environment
// in TALLYSET_DOS_ENVIRONMENT (strings separated by 1Fh), the parent's
// drive map in TALLYSET_DRIVES, and the PC's memory file in TALLYSET_PC_FD
// (pc_image.h), so the child draws on the same screen, reads the same
// keyboard buffer and shares the current drive and directories. The parent
// waits for it, as DOS does; the child's exit code is what 4Dh gives.
//
// The kit's folder: a folder that holds only COMMAND.COM, the kit's
// command interpreter (the build copies the `command` program there). The
// DOS path of the interpreter is COMMAND.COM in the root of a drive letter
// mapped to that folder, from Z: downwards, so the letters a user maps from
// A: on stay free. The folder is looked for beside the running program (and
// up to two folders above it, where the build puts its programs), then
// where the build made it.
#include "platform/host/exec.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/drives.h"
#include "platform/host/host_services.h"
#include "platform/host/pc/pc_image.h"
#include "platform/host/settings.h"

extern char** environ;

namespace platform::host {

namespace {

constexpr const char* interpreter_name = "COMMAND.COM";

bool is_elf(const std::string& path);

// A host program (a DOS COMMAND.COM that happens to lie there is not ours).
bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0 && is_elf(path);
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string own_folder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return parent_folder(std::string(buffer, static_cast<size_t>(n)));
}

// The host folder that holds the kit's COMMAND.COM, or empty.
std::string kit_folder() {
    std::string here = own_folder();
    for (int up = 0; up < 3 && !here.empty(); ++up) {
        for (const std::string& candidate : {here, here + "/kit"}) {
            if (is_executable_file(candidate + "/" + interpreter_name)) return candidate;
        }
        if (here == "/") break;
        here = parent_folder(here);
    }
#ifdef TALLYSET_KIT_FOLDER
    if (is_executable_file(std::string(TALLYSET_KIT_FOLDER) + "/" + interpreter_name))
        return TALLYSET_KIT_FOLDER;
#endif
    return "";
}

std::string interpreter_path_on(const DriveMap& drives, const std::string& folder) {
    const auto path = drives.dos_path_of(folder + "/" + interpreter_name);
    return path.value_or("");
}

// DOS's error for a host exec failure.
uint16_t dos_error_of(int err) {
    switch (err) {
        case ENOENT: return dos_file_not_found;
        case ENOTDIR: return dos_path_not_found;
        case EACCES:
        case EPERM: return dos_access_denied;
        case ENOEXEC:
        case ELIBBAD: return dos_bad_format;
        case ENOMEM:
        case E2BIG: return dos_insufficient_memory;
        default: return dos_general_failure;
    }
}

bool is_elf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool elf = ::read(fd, magic, 4) == 4 && ::memcmp(magic, "\x7f" "ELF", 4) == 0;
    ::close(fd);
    return elf;
}

// A program file that lost its execute permission on the way (copied by a
// DOS COPY, unpacked from an archive) is still a program to DOS: it runs
// from an executable memory copy.
int executable_copy(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return -1;
    const int out = ::memfd_create("tallyset-program", MFD_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    char buffer[65536];
    ssize_t n;
    bool ok = true;
    while ((n = ::read(in, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (::write(out, buffer, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (!ok) {
        ::close(out);
        return -1;
    }
    return out;
}

}  // namespace

std::string default_comspec() {
    const std::string folder = kit_folder();
    if (folder.empty()) return "";
    DriveMap drives;
    if (const char* setting = ::getenv(setting_drives)) (void)drives.parse_setting(setting);
    return interpreter_path_on(drives, folder);
}

std::string default_comspec(DriveMap& drives) {
    const std::string folder = kit_folder();
    if (folder.empty()) return "";
    std::string path = interpreter_path_on(drives, folder);
    if (!path.empty()) return path;
    for (int d = dos_drive_count - 1; d >= 0; --d) {
        if (drives.mapped(static_cast<uint8_t>(d))) continue;
        if (!drives.map(static_cast<uint8_t>(d), folder)) return "";
        return interpreter_path_on(drives, folder);
    }
    return "";
}

ExecOutcome run_program(HostServices& parent, const std::string& host_path,
                        const std::string& dos_path, const std::string& command_tail,
                        const std::string& environment) {
    // The child's host environment: ours without the variables that
    // describe this program, then those that describe the child.
    std::vector<std::string> env;
    const std::string own[] = {std::string(setting_program_path) + "=",
                               std::string(setting_dos_environment) + "=",
                               std::string(setting_drives) + "=", std::string(pc::pc_fd_variable) + "="};
    for (char** e = environ; e && *e; ++e) {
        const std::string s = *e;
        bool skip = false;
        for (const std::string& p : own) skip |= s.compare(0, p.size(), p) == 0;
        if (!skip) env.push_back(s);
    }
    std::string dos_environment;
    for (size_t pos = 0; pos < environment.size();) {
        size_t end = environment.find('\0', pos);
        if (end == std::string::npos) end = environment.size();
        if (end > pos) {
            if (!dos_environment.empty()) dos_environment += dos_environment_separator;
            dos_environment.append(environment, pos, end - pos);
        }
        pos = end + 1;
    }
    env.push_back(std::string(setting_program_path) + "=" + dos_path);
    env.push_back(std::string(setting_dos_environment) + "=" + dos_environment);
    env.push_back(std::string(setting_drives) + "=" + parent.drives().setting());
    const int pc_fd = parent.console().shared_fd();
    if (pc_fd >= 0) env.push_back(std::string(pc::pc_fd_variable) + "=" + std::to_string(pc_fd));
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = host_path;
    std::string tail = command_tail;
    char* argv[] = {program.data(), tail.data(), nullptr};

    int copy_fd = -1;
    if (::access(host_path.c_str(), X_OK) != 0 && errno == EACCES && is_elf(host_path))
        copy_fd = executable_copy(host_path);

    // The child tells an exec failure through this pipe; success closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ExecOutcome{dos_insufficient_memory, 0};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        if (copy_fd >= 0) ::close(copy_fd);
        return ExecOutcome{dos_insufficient_memory, 0};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (pc_fd >= 0) ::fcntl(pc_fd, F_SETFD, 0);
        if (copy_fd >= 0) ::fexecve(copy_fd, argv, envp.data());
        else ::execve(host_path.c_str(), argv, envp.data());
        const int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    if (copy_fd >= 0) ::close(copy_fd);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) return ExecOutcome{dos_error_of(err), 0};
    if (WIFEXITED(status)) return ExecOutcome{0, static_cast<uint8_t>(WEXITSTATUS(status))};
    // Killed by a signal: it did not end by itself, as after a break.
    return ExecOutcome{0, exit_code_break};
}

}  // namespace platform::host
