#include "tools/tallyset/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/host/unfinished_file.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

bool is_one_of(const struct stat& st, std::span<const FileIdentity> inputs) {
    for (const FileIdentity& id : inputs)
        if (id == identity_of(st)) return true;
    return false;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a path stands for once every symbolic link on it is followed,
// for a path that does not exist yet (a new file, or a dangling link whose
// target is to be made). A folder on the way that does not exist shows
// when the file is made.
std::optional<std::string> resolve_new_name(const std::string& path, int* error) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return std::nullopt;
            }
            return at;
        }
        if (!S_ISLNK(st.st_mode)) return at;  // appeared meanwhile; the caller checks again
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        link.resize(static_cast<size_t>(n));
        at = link[0] == '/' ? link : folder_of(at) + "/" + link;
    }
    *error = ELOOP;
    return std::nullopt;
}

// Six letters and digits that no other writer is likely to pick; O_EXCL
// or linkat's refusal to replace makes a clash harmless.
std::string random_part() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned long seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(seed >> (i * 5));
    }
    std::string out;
    for (uint8_t b : bytes) out += letters[b % (sizeof letters - 1)];
    return out;
}

std::string temporary_name(const std::string& target) {
    return folder_of(target) + "/." + base_of(target) + "." + random_part() + ".tallyset-part";
}

bool write_all(int fd, const uint8_t* bytes, size_t size, int* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Whether the name may be taken by rename: nothing there, or what the
// output may replace (a regular file; for an output inside a folder with
// replacing allowed, a symbolic link too, which is replaced itself and
// never written through). Checked again just before the rename, since the
// name may have changed hands while the output was being written.
bool OutputFile::replaceable(std::string* why) const {
    struct stat st;
    if (::fstatat(folder_fd_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *why = std::strerror(errno);
        return false;
    }
    if (replace_ == Replace::nothing) {
        *why = "it was made by someone else while being written";
        return false;
    }
    if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && replace_ == Replace::file_or_link)) return true;
    *why = "it became " + kind_of_file(st.st_mode) + " while being written";
    return false;
}

namespace {

// The one output whose named temporary the break handler deletes: outputs
// are made one after another, but a second one made while the first is
// open must not unregister the first's.
uint64_t last_output_id = 0;
uint64_t registered_output = 0;

// Holds back SIGINT, SIGTERM and SIGHUP while a temporary is made and
// registered for the break handler: one that came between the two would
// leave the temporary behind. Registering first is no way out, since the
// name may turn out to be another's file, which the handler would delete.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
        (void)::pthread_sigmask(SIG_BLOCK, &ending, &before_);  // cannot fail for these signals
    }
    ~EndingSignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace

std::string kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// ---- InputFile -------------------------------------------------------------

std::optional<InputFile> InputFile::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<InputFile> {
        *error = "cannot read " + shown(path) + ": " + why;
        return std::nullopt;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("it is " + kind_of_file(st.st_mode) + ", not a regular file");
    // O_NONBLOCK: should the name have become a FIFO since, opening it
    // does not wait for a writer, and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const std::string why = S_ISREG(opened.st_mode) ? std::strerror(errno)
                                                        : "it is " + kind_of_file(opened.st_mode) +
                                                              ", not a regular file";
        ::close(fd);
        return fail(why);
    }
    InputFile f;
    f.fd_ = fd;
    f.path_ = path;
    f.size_ = static_cast<uint64_t>(opened.st_size);
    f.modified_ = opened.st_mtime;
    f.identity_ = identity_of(opened);
    return f;
}

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
        path_ = std::move(other.path_);
        size_ = other.size_;
        modified_ = other.modified_;
        identity_ = other.identity_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::read_at(uint64_t offset, uint8_t* out, size_t size, size_t* got, std::string* error) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + shown(path_) + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    *got = done;
    return true;
}

bool InputFile::read_all(std::vector<uint8_t>& out, uint64_t limit, const char* limit_reason,
                         std::string* error) const {
    if (size_ > limit) {
        *error = shown(path_) + " is " + std::to_string(size_) + " bytes; " + limit_reason;
        return false;
    }
    out.resize(static_cast<size_t>(size_));
    size_t got = 0;
    if (!read_at(0, out.data(), out.size(), &got, error)) return false;
    out.resize(got);  // the file shrank while being read
    return true;
}

bool write_in_place(const InputFile& file, uint64_t offset, const uint8_t* bytes, size_t size,
                    std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = "cannot write " + shown(file.path()) + ": " + why;
        return false;
    };
    const int fd = ::open(file.path().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    int e = errno;
    if (ok && !(S_ISREG(st.st_mode) && identity_of(st) == file.identity())) {
        ::close(fd);
        return fail("it was replaced by another file while being read");
    }
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        e = n < 0 ? errno : ENOSPC;
        if (ok) done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    return ok ? true : fail(std::strerror(e));
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    std::string error;
    const std::optional<InputFile> in = InputFile::open(path, &error);
    if (!in) return false;
    errno = EIO;  // the one failure read_all can have left
    return in->read_all(out, SIZE_MAX, "too large", &error);
}

bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, std::string* error) {
    std::optional<OutputFile> out = OutputFile::create(path, mode, {}, error);
    if (!out) return false;
    out->write(bytes);
    return out->commit(error);
}

bool put_folder_in_place(const std::string& made, const std::string& target, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path old = target + ".tallyset-old";
    bool ok = true;
    const bool had_old = fs::exists(fs::symlink_status(target, ec));
    if (had_old) {
        fs::remove_all(old, ec);
        fs::rename(target, old, ec);
        if (ec) {
            *error = "cannot move the old " + shown(target) + " aside: " + ec.message();
            ok = false;
        }
    }
    if (ok) {
        fs::rename(made, target, ec);
        if (ec) {
            *error = "cannot rename " + shown(made) + " into " + shown(target) + ": " + ec.message();
            ok = false;
            if (had_old) fs::rename(old, target, ec);
        }
    }
    if (!ok) {
        fs::remove_all(made, ec);
        return false;
    }
    if (had_old) fs::remove_all(old, ec);
    return true;
}

// ---- OutputFile ------------------------------------------------------------

std::optional<OutputFile> OutputFile::create(const std::string& path, mode_t mode,
                                             std::span<const FileIdentity> inputs, std::string* error) {
    OutputFile f;
    f.mode_ = mode;
    f.shown_name_ = path == "-" ? "to standard output" : shown(path);
    auto fail = [&](const std::string& why) -> std::optional<OutputFile> {
        *error = "cannot write " + f.shown_name_ + ": " + why;
        return std::nullopt;
    };
    if (path == "-") {
        struct stat st;
        if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && is_one_of(st, inputs))
            return fail("it is one of the inputs");
        f.fd_ = 1;
        return f;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // Written straight: /dev/null stays a device, a FIFO's reader
            // gets the bytes.
            f.fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (f.fd_ < 0) return fail(std::strerror(errno));
            return f;
        }
        if (!S_ISREG(st.st_mode)) return fail("it is " + kind_of_file(st.st_mode));
        if (is_one_of(st, inputs)) return fail("it is one of the inputs");
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return fail(std::strerror(errno));
        f.target_ = real;
        std::free(real);
        f.target_existed_ = true;
    } else if (errno == ENOENT) {
        int e = 0;
        const std::optional<std::string> target = resolve_new_name(path, &e);
        if (!target) return fail(std::strerror(e));
        f.target_ = *target;
    } else {
        return fail(std::strerror(errno));
    }
    f.replace_ = Replace::regular_file;
    f.folder_shown_ = folder_of(f.target_);
    std::string why;
    if (!f.open_temporary(folder_of(f.target_), &why)) return fail(why);
    return f;
}

std::optional<OutputFile> OutputFile::create_in(int folder_fd, const std::string& folder_path, const std::string& name,
                                                mode_t mode, bool replace, std::string* error) {
    OutputFile f;
    f.mode_ = mode;
    f.shown_name_ = shown(folder_path + "/" + name);
    auto fail = [&](const std::string& why) -> std::optional<OutputFile> {
        *error = "cannot write " + f.shown_name_ + ": " + why;
        return std::nullopt;
    };
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!replace) return fail("it exists");
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail("it is " + kind_of_file(st.st_mode));
        f.target_existed_ = true;
    } else if (errno != ENOENT) {
        return fail(std::strerror(errno));
    }
    f.folder_fd_ = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 3);
    if (f.folder_fd_ < 0) {
        f.folder_fd_ = AT_FDCWD;
        return fail(std::strerror(errno));
    }
    f.target_ = name;
    f.replace_ = replace ? Replace::file_or_link : Replace::nothing;
    f.folder_shown_ = folder_path;
    std::string why;
    if (!f.open_temporary(".", &why)) return fail(why);
    return f;
}

// A file without a name until it is complete, where the kernel and the
// file system offer one and /proc can name it for linkat; else one under a
// name of its own beside the target, which a break deletes.
bool OutputFile::open_temporary(const std::string& folder, std::string* why) {
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::openat(folder_fd_, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            kind_ = Kind::tmpfile;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *why = std::strerror(errno);
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(target_);
        const EndingSignalsHeld held;
        fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            kind_ = Kind::named_temporary;
            temporary_ = name;
            note_unfinished();
            return true;
        }
        if (errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
    }
    *why = "no free name for a temporary file beside it";
    return false;
}

void OutputFile::note_unfinished() {
    // The temporary's name from where the handler runs: the process's
    // folder, which the tool never changes, or the output's own folder.
    const std::string base = base_of(temporary_);
    const std::string at = folder_fd_ == AT_FDCWD ? temporary_ : folder_shown_ + "/" + base;
    if (id_ == 0) id_ = ++last_output_id;
    registered_output = id_;
    platform::host::set_unfinished_host_file(at);
}

void OutputFile::forget_unfinished() {
    if (id_ != 0 && registered_output == id_) {
        platform::host::set_unfinished_host_file("");
        registered_output = 0;
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        close_folder();
        kind_ = other.kind_;
        replace_ = other.replace_;
        fd_ = other.fd_;
        other.fd_ = -1;
        folder_fd_ = other.folder_fd_;
        other.folder_fd_ = AT_FDCWD;
        id_ = other.id_;
        other.id_ = 0;
        shown_name_ = std::move(other.shown_name_);
        folder_shown_ = std::move(other.folder_shown_);
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
        target_existed_ = other.target_existed_;
        mode_ = other.mode_;
        write_errno_ = other.write_errno_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
    close_folder();
}

void OutputFile::close_folder() {
    if (folder_fd_ != AT_FDCWD) ::close(folder_fd_);
    folder_fd_ = AT_FDCWD;
}

void OutputFile::discard() {
    if (fd_ > 1) ::close(fd_);
    fd_ = -1;
    // Ours: made with O_EXCL, or linked there by us.
    if (!temporary_.empty()) (void)::unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
    forget_unfinished();
}

std::string OutputFile::failure(const std::string& what) const { return "cannot write " + shown_name_ + ": " + what; }

bool OutputFile::write(const uint8_t* bytes, size_t size) {
    if (write_errno_ != 0 || fd_ < 0) return false;
    return write_all(fd_, bytes, size, &write_errno_);
}

bool OutputFile::set_modified(time_t when) {
    if (fd_ < 0 || kind_ == Kind::stream) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return ::futimens(fd_, times) == 0;
}

bool OutputFile::commit(std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = failure(why);
        discard();
        return false;
    };
    if (fd_ < 0) return fail("it was not opened");
    if (write_errno_ != 0) return fail(std::strerror(write_errno_));
    if (kind_ == Kind::stream) {
        const int fd = fd_;
        fd_ = -1;
        if (fd > 1 && ::close(fd) != 0) return fail(std::strerror(errno));
        return true;
    }
    // The file is complete on disk before it takes the name, so a crash
    // leaves the old file or the new one, never an empty one. Files made
    // inside a folder come by the thousand (extract), where a sync each
    // would cost twenty times the work; their folder is the unit, as for
    // the self-extractor and unzip.
    if (::fchmod(fd_, mode_) != 0 || (folder_fd_ == AT_FDCWD && ::fdatasync(fd_) != 0))
        return fail(std::strerror(errno));
    // A name that was free is taken by a link, which never replaces what
    // another writer put there meanwhile.
    if (kind_ == Kind::tmpfile) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (!target_existed_) {
            if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                ::close(fd_);
                fd_ = -1;
                return true;
            }
            if (errno != EEXIST) return fail(std::strerror(errno));
            if (replace_ == Replace::nothing) return fail("it was made by someone else while being written");
        }
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            const std::string name = temporary_name(target_);
            const EndingSignalsHeld held;
            if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = name;
                note_unfinished();
            } else if (errno != EEXIST || attempt == 100) {
                return fail(std::strerror(errno));
            }
        }
    } else if (replace_ == Replace::nothing) {
        if (::linkat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str(), 0) == 0) {
            (void)::unlinkat(folder_fd_, temporary_.c_str(), 0);  // the file keeps its new name
            return in_place(error);
        }
        if (errno == EEXIST) return fail("it was made by someone else while being written");
        // A file system without hard links: the rename below, after the
        // check that the name is still free.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail(std::strerror(errno));
    }
    std::string why;
    if (!replaceable(&why)) return fail(why);
    if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str()) != 0)
        return fail(std::strerror(errno));
    return in_place(error);
}

bool OutputFile::in_place(std::string* error) {
    temporary_.clear();
    forget_unfinished();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        *error = failure(std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace tallyset
