/*
 * Builds an image by running mformat once and then mcopy once for each file, one child process at
 * a time, and stops at the first failure. Each run goes through one helper that collects the
 * child's output from a pipe, waits for its exit status and turns a failure into a one-line
 * reason. The label is passed on as given; the test for it is separate, for a caller to make
 * first.
 */
#include "tools/tallyset/floppy_image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/tallyset/child_process.h"
#include "tools/tallyset/text.h"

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
    // Names as DOS shows them (upper-case 8.3, no long names), and no
    // question asked should a name be there already.
    pid_t pid = 0;
    const int started = start_program(args, environment_with({"MTOOLS_NO_VFAT=1"}), out[1], &pid);
    ::close(out[1]);
    std::string said;
    char buffer[4096];
    // A read of 0 means that no write end is open any more, which is why the parent closes its own
    // copy first. Reading comes before wait_for because a child that fills the pipe would block
    // and never exit.
    for (ssize_t n; started == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (started != 0) {
        *error = started == ENOENT ? args[0] + " was not found: floppy images are made with mtools "
                                               "(Debian's mtools package, which scripts/setup installs)"
                                   : "cannot run " + args[0] + ": " + std::strerror(started);
        return false;
    }
    const int status = wait_for(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    // Only the last line is kept: "a\nb\n" is trimmed to "a\nb", rfind gives 1, and the text from
    // 2 is "b".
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
        // strchr also finds the terminating zero of its list, so a 0x00 byte needs its own test.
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
    // This removes whatever is at path, even if mformat itself failed, hence the rule that path
    // must not exist before.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace tallyset
