// The file and directory calls of the DOS layer (3Ch to 42h, 57h, 4Eh, 39h,
// 3Bh, 1Ah/2Fh) over the host folders of the drive map.
//
// Host files are opened with O_NOFOLLOW and O_CLOEXEC on paths the drive map
// built from real paths (drives.h), so neither a link nor a child program
// reaches what the drive does not hold. Every open file holds a flock: shared
// for ordinary opens, exclusive for deny-read-write, which is how DOS's
// sharing rule for that mode holds across host processes.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/control_bytes.h"
#include "platform/host/busy_program.h"
#include "platform/host/folder_views.h"
#include "platform/host/host_services.h"
#include "platform/host/open_file.h"
#include "platform/host/unfinished_file.h"

namespace platform::host {
namespace {

constexpr uint8_t sharing_deny_all = 1;
constexpr uint8_t sharing_deny_none = 4;

// DOS devices are found under their names in any existing directory, with
// any extension.
enum class Device { none, console, null };

Device device_of(const std::string& dos_name) {
    const std::string base = dos_name.substr(0, dos_name.find('.'));
    if (base == "CON") return Device::console;
    if (base == "NUL" || base == "AUX" || base == "PRN" || base == "CLOCK$") return Device::null;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
        return Device::null;
    return Device::none;
}

bool read_only(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

bool has_wildcards(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return strpbrk(last, "?*") != nullptr;
}

// Tells the folder's kept view about a change this layer has just made.
void note_change(const std::string& host_path) {
    const size_t slash = host_path.rfind('/');
    if (slash == std::string::npos) return;
    folder_changed(slash == 0 ? "/" : host_path.substr(0, slash), host_path.substr(slash + 1));
}

void put32(SystemArea b, uint16_t at, uint32_t v) {
    b.put16(at, static_cast<uint16_t>(v));
    b.put16(static_cast<uint16_t>(at + 2), static_cast<uint16_t>(v >> 16));
}

}  // namespace

int HostServices::free_handle() const {
    for (int h = 0; h < max_handles; ++h)
        if (!handles_[h]) return h;
    return -1;
}

HostServices::OpenFile* HostServices::file_of(uint16_t handle) {
    return handle < max_handles ? handles_[handle].get() : nullptr;
}

Result HostServices::create_file(const char* path, uint16_t attributes) {
    const int h = free_handle();
    if (h < 0) return Result{0, dos_too_many_open_files};
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, true, error);
    if (error != 0) return Result{0, error};
    if (r.is_directory) return Result{0, dos_access_denied};
    if (const Device dev = device_of(r.name); dev != Device::none) {
        handles_[h] = std::make_shared<OpenFile>(
            dev == Device::console ? OpenFile::Kind::console : OpenFile::Kind::null_device, 2);
        return Result{static_cast<uint16_t>(h), 0};
    }
    struct stat st;
    if (r.exists && ::stat(r.host_path.c_str(), &st) == 0 && read_only(st))
        return Result{0, dos_access_denied};
    const int fd = ::open(r.host_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Result{0, errno == ENOENT || errno == ENOTDIR ? dos_path_not_found : dos_access_denied};
    if (!r.exists) note_change(r.host_path);

    auto file = std::make_shared<OpenFile>(OpenFile::Kind::file, 2);
    file->fd = fd;
    // The length is cut only once the file is ours: a file held with
    // deny-read-write elsewhere keeps its content. An empty file is not cut:
    // ext4 takes a cut to 0 for a file being replaced and, at its close,
    // allocates and starts writing out all that was written (1 to 2.5 ms per
    // file of the benchmark corpus); an existing empty one still gets the
    // time of the cut.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0 ||
        (st.st_size != 0 && ::ftruncate(fd, 0) != 0))
        return Result{0, dos_access_denied};
    if (st.st_size == 0 && r.exists) (void)::futimens(fd, nullptr);
    if (attributes & attr_read_only) (void)::fchmod(fd, st.st_mode & ~0222);  // the handle stays writable, as on DOS
    file->drive = r.drive;
    file->disk = r.disk;
    file->dos_path = r.dos_path;
    file->host_path = r.host_path;
    handles_[h] = std::move(file);
    return Result{static_cast<uint16_t>(h), 0};
}

Result HostServices::open_file(const char* path, uint8_t mode) {
    const uint8_t access = mode & 0x07;
    const uint8_t sharing = (mode >> 4) & 0x07;
    if (access > 2 || sharing > sharing_deny_none) return Result{0, dos_invalid_access};
    const int h = free_handle();
    if (h < 0) return Result{0, dos_too_many_open_files};
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, access != 0, error);
    if (error != 0) return Result{0, error};
    if (const Device dev = device_of(r.name); dev != Device::none) {
        handles_[h] = std::make_shared<OpenFile>(
            dev == Device::console ? OpenFile::Kind::console : OpenFile::Kind::null_device, access);
        return Result{static_cast<uint16_t>(h), 0};
    }
    if (!r.exists) return Result{0, dos_file_not_found};
    if (r.is_directory) return Result{0, dos_access_denied};
    struct stat st;
    if (::stat(r.host_path.c_str(), &st) != 0) return Result{0, dos_file_not_found};
    if (access != 0 && read_only(st)) return Result{0, dos_access_denied};
    const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    int fd = ::open(r.host_path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ETXTBSY && access != 0) {
        // The copy is a new file that no lock is held on yet: a handle that
        // someone holds on the running program's file must still count.
        const int probe = ::open(r.host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool held = probe < 0 || ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (probe >= 0) ::close(probe);
        if (held) return Result{0, dos_access_denied};
        fd = open_replacing_busy_program(r.host_path, flags | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return Result{0, errno == ENOENT ? dos_file_not_found : dos_access_denied};
    auto file = std::make_shared<OpenFile>(OpenFile::Kind::file, access);
    file->fd = fd;
    const int lock = sharing == sharing_deny_all ? LOCK_EX : LOCK_SH;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, lock | LOCK_NB) != 0)
        return Result{0, dos_access_denied};
    file->drive = r.drive;
    file->disk = r.disk;
    file->dos_path = r.dos_path;
    file->host_path = r.host_path;
    handles_[h] = std::move(file);
    return Result{static_cast<uint16_t>(h), 0};
}

uint16_t HostServices::close_entry(int handle) {
    std::shared_ptr<OpenFile> f = std::move(handles_[handle]);
    if (handle == 0) console_line_.clear();
    if (f && f->kind == OpenFile::Kind::file && f->time_set && f->written_since_time) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {f->host_time, 0}};
        (void)::futimens(f->fd, times);  // a host that refuses times keeps the file; DOS reports nothing here
    }
    return 0;
}

uint16_t HostServices::close_file(uint16_t handle) {
    if (file_of(handle) == nullptr) return dos_invalid_handle;
    return close_entry(handle);
}

uint16_t HostServices::read_console_handle(uint8_t* buffer, uint16_t count, uint16_t& done) {
    // The console device reads whole lines, edited as with function 0Ah,
    // and gives them with CR LF; a line that begins with CTRL-Z is the end.
    if (console_line_.empty()) {
        uint8_t line[130] = {128};
        console_.buffered_input(line);
        check_break();
        console_.console_out(line_feed);
        check_break();
        console_line_.assign(reinterpret_cast<const char*>(line + 2), line[1]);
        if (!console_line_.empty() && console_line_[0] == '\x1a') {
            console_line_.clear();
            done = 0;
            return 0;
        }
        console_line_ += "\r\n";
    }
    done = static_cast<uint16_t>(std::min<size_t>(count, console_line_.size()));
    for (uint16_t i = 0; i < done; ++i) buffer[i] = static_cast<uint8_t>(console_line_[i]);
    console_line_.erase(0, done);
    return 0;
}

Result HostServices::read_file(uint16_t handle, DosBuffer to, uint16_t count) {
    uint8_t* const buffer = to.ptr;
    OpenFile* f = file_of(handle);
    if (f == nullptr) return Result{0, dos_invalid_handle};
    if (f->access == 1) return Result{0, dos_access_denied};
    if (f->kind == OpenFile::Kind::null_device || count == 0) return Result{0, 0};
    if (f->kind == OpenFile::Kind::console) {
        uint16_t done = 0;
        const uint16_t error = read_console_handle(buffer, count, done);
        return Result{done, error};
    }
    if (!disk_present(*f, false)) return Result{0, dos_invalid_disk_change};
    uint16_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(f->fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return Result{0, dos_read_fault};
            break;
        }
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    return Result{done, 0};
}

Result HostServices::write_file(uint16_t handle, DosBuffer from, uint16_t count) {
    const uint8_t* const buffer = from.ptr;
    OpenFile* f = file_of(handle);
    if (f == nullptr) return Result{0, dos_invalid_handle};
    if (f->access == 0) return Result{0, dos_access_denied};
    if (f->kind == OpenFile::Kind::null_device) return Result{count, 0};
    if (f->kind == OpenFile::Kind::console) {
        for (uint16_t i = 0; i < count; ++i) console_.console_out(buffer[i]);
        check_break();
        return Result{count, 0};
    }
    if (!disk_present(*f, true)) return Result{0, dos_invalid_disk_change};
    f->written_since_time = true;  // the host moves the time; the close sets it again
    // The disk-full setting: the bytes this process may still add on the
    // drive. Only then are position and length needed before the write.
    const bool budgeted = settings_.disk_full[f->drive].has_value();
    uint64_t room = UINT64_MAX;
    uint64_t size = 0;
    uint64_t position = 0;
    if (budgeted || count == 0) {
        struct stat st;
        const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
        if (pos < 0 || ::fstat(f->fd, &st) != 0) return Result{0, dos_write_fault};
        size = static_cast<uint64_t>(st.st_size);
        position = static_cast<uint64_t>(pos);
    }
    if (budgeted) {
        const uint64_t budget = *settings_.disk_full[f->drive];
        room = budget > written_[f->drive] ? budget - written_[f->drive] : 0;
    }
    if (count == 0) {
        // A write of nothing sets the length to the current position.
        uint64_t length = position;
        if (length > size) length = std::min(length, size + room);
        if (::ftruncate(f->fd, static_cast<off_t>(length)) != 0) return Result{0, dos_write_fault};
        if (length > size) written_[f->drive] += length - size;
        return Result{0, 0};
    }
    uint64_t allowed = count;
    const uint64_t end = position + count;
    if (budgeted && end > size && end - size > room) {
        const uint64_t excess = end - size - room;
        allowed = excess >= count ? 0 : count - excess;
    }
    uint16_t done = 0;
    while (done < allowed) {
        const ssize_t n = ::write(f->fd, buffer + done, static_cast<size_t>(allowed - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk: a short write
            if (done == 0) return Result{0, dos_write_fault};
            break;
        }
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    if (budgeted && position + done > size) written_[f->drive] += position + done - size;
    return Result{done, 0};
}

uint16_t HostServices::delete_file(const char* path) {
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, true, error);
    if (error != 0) return error;
    if (device_of(r.name) != Device::none) return dos_access_denied;
    if (!r.exists) return dos_file_not_found;
    if (r.is_directory) return dos_access_denied;
    struct stat st;
    if (::stat(r.host_path.c_str(), &st) != 0) return dos_file_not_found;
    if (read_only(st)) return dos_access_denied;
    // A file that someone holds open stays, as under DOS with sharing.
    const int fd = ::open(r.host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return dos_access_denied;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (!free) return dos_access_denied;
    if (::unlink(r.host_path.c_str()) != 0) return errno == ENOENT ? dos_file_not_found : dos_access_denied;
    note_change(r.host_path);
    return 0;
}

Result32 HostServices::seek_file(uint16_t handle, int32_t offset, SeekOrigin origin) {
    OpenFile* f = file_of(handle);
    if (f == nullptr) return Result32{0, dos_invalid_handle};
    if (origin > seek_end) return Result32{0, dos_invalid_function};
    if (f->kind != OpenFile::Kind::file) return Result32{0, 0};
    int64_t base = 0;
    if (origin == seek_cur) {
        base = ::lseek(f->fd, 0, SEEK_CUR);
    } else if (origin == seek_end) {
        struct stat st;
        base = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) return Result32{0, dos_seek_error};
    const int64_t position = base + offset;
    if (position < 0 || position > 0xFFFFFFFFll) return Result32{0, dos_seek_error};
    if (::lseek(f->fd, static_cast<off_t>(position), SEEK_SET) < 0) return Result32{0, dos_seek_error};
    return Result32{static_cast<uint32_t>(position), 0};
}

FileTime HostServices::get_file_time(uint16_t handle) {
    OpenFile* f = file_of(handle);
    if (f == nullptr) return FileTime{0, 0, dos_invalid_handle};
    if (f->time_set) return FileTime{f->date, f->time, 0};
    FileTime t{0, 0, 0};
    if (f->kind == OpenFile::Kind::file) {
        struct stat st;
        if (::fstat(f->fd, &st) == 0) dos_time_from_host(st.st_mtime, t.date, t.time);
    } else {
        dos_time_from_host(::time(nullptr), t.date, t.time);
    }
    return t;
}

uint16_t HostServices::set_file_time(uint16_t handle, uint16_t date, uint16_t time) {
    OpenFile* f = file_of(handle);
    if (f == nullptr) return dos_invalid_handle;
    if (f->kind != OpenFile::Kind::file) return 0;
    f->time_set = true;
    f->written_since_time = false;
    f->date = date;
    f->time = time;
    f->host_time = static_cast<time_t>(host_time_from_dos(date, time));
    // Given at once, so that another handle sees it before the close.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {f->host_time, 0}};
    (void)::futimens(f->fd, times);  // the close gives it again
    return 0;
}

DosBuffer HostServices::get_dta() { return dta_; }

void HostServices::set_dta(DosBuffer dta) { dta_ = dta; }

uint16_t HostServices::find_first(const char* path, uint16_t attributes) {
    if (path == nullptr) return dos_path_not_found;
    const CanonicalPath where = drives_.canonical(path, dos_state());
    if (where.error == dos_invalid_drive) return dos_invalid_drive;
    if (!drive_ready(where.drive, false)) return dos_drive_not_ready;
    std::vector<DirEntry> found;
    const uint16_t error = drives_.find(path, static_cast<uint8_t>(attributes), dos_state(), found);
    if (error != 0) return error;
    if (found.empty()) return has_wildcards(path) ? dos_no_more_files : dos_file_not_found;
    const DirEntry& e = found.front();
    uint8_t* const dta = dta_.ptr == nullptr ? memory_->segment(memory_->psp()) + 0x80 : dta_.ptr;
    const SystemArea record{dta};
    // The reserved part holds the search: drive, template, attributes.
    far_fill(dta, 0, dta_attribute);
    dta[0] = static_cast<uint8_t>(where.drive + 1);
    dta[12] = static_cast<uint8_t>(attributes);
    dta[dta_attribute] = e.attributes;
    record.put16(dta_time, e.time);
    record.put16(dta_date, e.date);
    put32(record, dta_size, e.size);
    far_fill(dta + dta_name, 0, 13);
    for (size_t i = 0; i < e.name.size() && i < 12; ++i)
        dta[static_cast<uint16_t>(dta_name + i)] = static_cast<uint8_t>(e.name[i]);
    return 0;
}

Result HostServices::same_file(uint16_t handle, const char* path) {
    OpenFile* f = file_of(handle);
    if (f == nullptr) return Result{0, dos_invalid_handle};
    if (path == nullptr) return Result{0, dos_path_not_found};
    // Only names are looked at, as by find first: no critical error here.
    const ResolvedPath r = drives_.resolve(path, dos_state());
    if (r.error != 0) return Result{0, r.error};
    if (f->kind != OpenFile::Kind::file || !r.exists || r.is_directory || device_of(r.name) != Device::none)
        return Result{0, 0};
    struct stat open_one, named;
    if (::fstat(f->fd, &open_one) != 0 || ::stat(r.host_path.c_str(), &named) != 0) return Result{0, 0};
    const bool same = open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
    return Result{same ? uint16_t{1} : uint16_t{0}, 0};
}

void HostServices::set_unfinished_file(uint16_t handle, const char* path) {
    const OpenFile* f = path != nullptr ? file_of(handle) : nullptr;
    // A device (NUL, CON) holds nothing that could be left half written.
    unfinished_ = f != nullptr && f->kind == OpenFile::Kind::file ? f->host_path : std::string();
    set_unfinished_host_file(unfinished_);
}

uint16_t HostServices::make_directory(const char* path) {
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, true, error);
    if (error != 0) return error;
    if (r.exists || device_of(r.name) != Device::none) return dos_access_denied;
    if (::mkdir(r.host_path.c_str(), 0777) != 0)
        return errno == ENOENT || errno == ENOTDIR ? dos_path_not_found : dos_access_denied;
    note_change(r.host_path);
    return 0;
}

uint16_t HostServices::change_directory(const char* path) {
    uint16_t error = 0;
    const ResolvedPath r = resolve_checked(path, false, error);
    if (error == dos_invalid_drive || error == dos_drive_not_ready) return error;
    if (error != 0 || !r.exists || !r.is_directory) return dos_path_not_found;
    const std::string directory = r.dos_path.substr(2);  // "\" or "\DIR\SUB"
    if (directory.size() >= static_cast<size_t>(DosState::directory_size)) return dos_path_not_found;
    DosState& state = dos_state();
    // A disk put in since the path was resolved has sent the drive to its
    // root, as it would have done after this change.
    if (state.disk_in_drive[r.drive] != r.disk) return 0;
    char* slot = state.current_directory[r.drive];
    memset(slot, 0, DosState::directory_size);
    memcpy(slot, directory.data(), directory.size());
    return 0;
}

}  // namespace platform::host
