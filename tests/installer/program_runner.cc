/*
 * Starts a built program as a child process, feeds it input while collecting both output streams,
 * and reports how it ended. run_program does this with three pipes and one poll loop, so neither
 * side blocks because the other's pipe is full of unread output. Folders handed out by temp_folder
 * are kept in a single static list and deleted when the test process exits normally.
 */
#include "tests/installer/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace installer_testing {
namespace {

struct Folders {
    std::vector<std::string> made;
    ~Folders() {
        // With an error code remove_all does not throw for file system errors, which would end the
        // process if it happened in this destructor.
        std::error_code ec;
        for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

}  // namespace

std::string build_dir() {
    const char* d = std::getenv("TALLYSET_BUILD_DIR");
    return d ? d : "";
}

std::string temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallyset-installer-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) return "";
    folders().made.push_back(pattern);
    return pattern;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& env) {
    ProgramRun result;
    int in[2], out[2], err[2];
    // Returning here leaves exit_code at -1.
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A write end of the input pipe left open in the child would keep it from ever seeing end
        // of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        // _exit skips static destructors; a plain exit would run the child's copy of Folders and
        // delete the parent's folders. 126 means the folder could not be entered, 127 that the
        // program could not be started.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        // putenv keeps the pointer it is given; the strings in env outlive the exec.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With no input the child sees end of file on its first read.
    if (input.empty()) ::close(in[1]);
    bool in_open = !input.empty();
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out_open || err_open) {
        pollfd p[3];
        int n = 0;
        if (out_open) p[n++] = {out[0], POLLIN, 0};
        if (err_open) p[n++] = {err[0], POLLIN, 0};
        if (in_open) p[n++] = {in[1], POLLOUT, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        // The 200 ms limit brings a silent child back to the deadline test above.
        if (::poll(p, static_cast<nfds_t>(n), 200) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == in[1]) {
                ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A failed write means the child no longer reads; with SIGPIPE ignored it shows up
                // as an error here and does not kill the test.
                if (w < 0 || written == input.size()) {
                    ::close(in[1]);
                    in_open = false;
                }
                continue;
            }
            char buffer[4096];
            ssize_t r = ::read(p[i].fd, buffer, sizeof buffer);
            std::string& to = p[i].fd == out[0] ? result.out : result.err;
            // A read of 0 comes once the write ends of that pipe are closed; buffered output is
            // delivered before it.
            if (r > 0) {
                to.append(buffer, static_cast<size_t>(r));
            } else {
                (p[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_open) ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the kill at the deadline, has no exit status and gives
    // -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace installer_testing
