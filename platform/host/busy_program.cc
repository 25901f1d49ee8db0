/*
 * Makes a program file that is being executed available for opening with the caller's flags, by
 * renaming a copy over its name: running processes keep the old inode, the returned descriptor
 * gets the new one.
 */
#include "platform/host/busy_program.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform::host {
namespace {

bool copy_all(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked: of 65536 read, 40000 taken leaves 25536 for the
        // next pass.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

int open_replacing_busy_program(const std::string& host_path, int flags) {
    const int source = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return -1;
    struct stat st;
    // The copy lies in the same directory, because rename cannot cross file systems.
    std::string temp = host_path + ".tallyset-XXXXXX";
    const int copy = ::fstat(source, &st) == 0 ? ::mkostemp(temp.data(), O_CLOEXEC) : -1;
    bool ok = copy >= 0 && copy_all(source, copy) && ::fchmod(copy, st.st_mode & 07777) == 0;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::futimens(copy, times);  // a copy with a new time is still the same program
        ok = ::fsync(copy) == 0;
    }
    ::close(source);
    if (copy >= 0) ::close(copy);
    if (!ok || ::rename(temp.c_str(), host_path.c_str()) != 0) {
        if (copy >= 0) (void)::unlink(temp.c_str());  // the original stays in place
        // Any failure between the first open and the last reports ETXTBSY, whatever close or
        // unlink left in errno.
        errno = ETXTBSY;
        return -1;
    }
    return ::open(host_path.c_str(), flags);
}

}  // namespace platform::host
