// `tallyset extract FILE [-d DIR] [--overwrite | --skip-existing] [--paths]`:
// the files of an archive or a self-extracting file (made on the host or for
// DOS), written on the host as the self-extractor writes them, by its rules.
//
// - The archive is walked as the extractor walks it (archive_walk.h): found
//   behind the program by its archive_offset/own_name pair or an MZ
//   header's size fields, damaged headers and records passed over by the
//   extractor's own scan, entries numbered as it numbers them.
// - An entry is extracted only where the extractor would: its method, its
//   name and (with --paths) its stored path by the extractor's own safety
//   rules (extractor/safe_names.h), so nothing leads out of DIR or names a
//   DOS device. Each element of the output path is the name DOS would give
//   it (upper case, cut to 8.3) in the host's form of code page 437, as the
//   self-extractor's host layer names the files it makes.
// - Links: DIR is the user's choice and is followed; below it a folder on
//   an entry's path that is a symbolic link is followed only to a folder
//   inside DIR, and the file itself is never written through a link or
//   into an existing file: it is made whole under a temporary name (or
//   none, with O_TMPFILE) and takes its name by a link or a rename only once
//   its CRC-16 matched, so an existing file that is a link, a hard link to
//   another file, or the archive itself is never written into. The archive
//   (same device and inode, also through a link) is refused as an output.
// - A file whose data is damaged is never left behind: dropped when its CRC
//   does not match or its data is cut short; SIGINT, SIGTERM and SIGHUP
//   leave no part of it (file_io.h).
// - Existing files are refused unless --overwrite (replaced) or
//   --skip-existing (kept).
//
// Output: one line per entry on standard output ("NAME: extracted", or
// what stopped it), the archive's and the entries' comments, then what the
// walk found damaged; names and comments from the archive only through
// the code page 437 glyph table (text.h). Exit status 0 when every entry
// was extracted (or kept) from a sound archive; else 1, with the entries
// that were not extracted named on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extractor/archive.h"
#include "extractor/header_reader.h"
#include "platform/host/cp437.h"
#include "platform/host/drives.h"
#include "platform/host/folder_views.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/entry_data.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using namespace extractor;

const char usage_text[] =
    "usage: tallyset extract FILE [-d DIR] [--overwrite | --skip-existing] [--paths]\n"
    "\n"
    "Extracts the files of an archive or a self-extracting file into DIR (the\n"
    "current folder by default; made if missing), as the self-extractor\n"
    "would: the same CRC-16 check, the stored date and time, the same\n"
    "recovery over damaged headers, and the same refusals of names that\n"
    "would leave DIR or name a DOS device. With --paths each file goes to its\n"
    "stored path below DIR, as with the self-extractor's /P. Names are made\n"
    "as DOS makes them (upper case, 8.3).\n"
    "\n"
    "A file is written under a temporary name and takes its own only when\n"
    "its CRC-16 matched; nothing is written through a symbolic link, and a\n"
    "folder on a stored path that is a link is followed only inside DIR. An\n"
    "existing file is refused, unless --overwrite replaces it or\n"
    "--skip-existing keeps it.\n"
    "\n"
    "One line per entry on standard output; names and comments are shown as\n"
    "by `tallyset list` (code page 437 glyphs in a UTF-8 locale, else \\xHH).\n"
    "Exits with 1, naming the entries not extracted, when any entry was not\n"
    "extracted or the archive is damaged.\n";

enum { help, folder_option, overwrite_option, skip_option, paths_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {folder_option, "-d", "--directory", "a folder"},
    {overwrite_option, nullptr, "--overwrite", nullptr},
    {skip_option, nullptr, "--skip-existing", nullptr},
    {paths_option, nullptr, "--paths", nullptr},
};

enum class Existing { refuse, overwrite, keep };

struct Settings {
    std::string archive;
    std::string folder = ".";
    Existing existing = Existing::refuse;
    bool use_paths = false;
};

int failed(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "tallyset extract: %s\n", message.c_str());
    return 1;
}

// An open folder, closed with it.
class Folder {
public:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(path_, other.path_);
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }  // its real host path

private:
    int fd_;
    std::string path_;
};

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The real path of an open folder, as the kernel knows it.
std::string real_path_of(int fd) {
    return platform::host::real_path("/proc/self/fd/" + std::to_string(fd));
}

// DIR, made with its parents if missing, open.
std::optional<Folder> open_target(const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const int fd = ::open(dir.c_str(), folder_flags);
    if (fd < 0) {
        *error = "cannot use the folder " + shown(dir) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string real = platform::host::real_path(dir);
    if (real.empty()) {
        *error = "cannot use the folder " + shown(dir) + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return Folder(fd, std::move(real));
}

// One element of an output path: the DOS name (code page 437 bytes, for
// messages) and the host name it is made under.
struct Element {
    std::string dos;
    std::string host;
};

// The elements of the output path that stored path and name make
// (dos_elements), each with the host name it is made under.
std::optional<std::vector<Element>> elements_of(const std::string& joined, std::string* bad) {
    const std::optional<std::vector<std::string>> dos = dos_elements(joined, bad);
    if (!dos) return std::nullopt;
    std::vector<Element> out;
    for (const std::string& d : *dos) out.push_back(Element{d, platform::host::cp437_to_utf8(d)});
    return out;
}

std::string dos_path_text(const std::vector<Element>& elements, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? "\\" : "") + elements[i].dos;
    return out;
}

// The folder the last element goes into, each folder on the way made where
// missing. A symbolic link on the way is followed only to a folder inside
// the target; else nothing, with the reason in *why.
std::optional<Folder> folder_for(const Folder& target, const std::vector<Element>& elements, std::string* why) {
    Folder at(::fcntl(target.fd(), F_DUPFD_CLOEXEC, 3), target.path());
    if (at.fd() < 0) {
        *why = std::strerror(errno);
        return std::nullopt;
    }
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        const char* name = elements[i].host.c_str();
        int next = ::openat(at.fd(), name, folder_flags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(at.fd(), name, 0777) != 0 && errno != EEXIST) {
                *why = "cannot make the folder " + archive_text(dos_path_text(elements, i + 1)) + ": " +
                       std::strerror(errno);
                return std::nullopt;
            }
            next = ::openat(at.fd(), name, folder_flags | O_NOFOLLOW);
        }
        std::string path = platform::host::join(at.path(), elements[i].host);
        struct stat st;
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP) &&
            ::fstatat(at.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // Where the link leads, as the kernel opened it: no name can
            // change between the check and the use.
            next = ::openat(at.fd(), name, folder_flags);
            path = next < 0 ? "" : real_path_of(next);
            if (path.empty() || !platform::host::inside(path, target.path())) {
                if (next >= 0) ::close(next);
                *why = "the symbolic link " + archive_text(dos_path_text(elements, i + 1)) +
                       " on its path leads out of the target folder";
                return std::nullopt;
            }
        }
        if (next < 0) {
            *why = archive_text(dos_path_text(elements, i + 1)) +
                   (errno == ENOTDIR || errno == ELOOP ? std::string(" is not a folder") : ": " + std::string(std::strerror(errno)));
            return std::nullopt;
        }
        at = Folder(next, std::move(path));
    }
    return at;
}

bool same_as(const struct stat& st, const FileIdentity& id) { return st.st_dev == id.device && st.st_ino == id.inode; }

// The comment records among records, each shown as indented lines.
bool print_comments(const InputFile& file, const ArchiveWalk& w, const std::vector<size_t>& records,
                    std::string* error) {
    for (size_t i : records)
        if (w.records[i].record.type == record_comment && !print_comment(file, w.records[i], error)) return false;
    return true;
}

// What became of an entry.
enum class Outcome { extracted, kept, not_extracted, stop };

struct Run {
    const Settings& settings;
    const InputFile& archive;
    const ArchiveWalk& walk;
    const Folder& target;
    mode_t mode;  // of the files made: 0666 less the umask
    std::string error;  // what stopped the run
};

// The entry, whose stored path (as the extractor keeps it) is path and
// which is named as label.
Outcome extract_one(Run& run, const WalkEntry& e, const StoredPath& path, const std::string& label) {
    const EntryHeader& h = e.header;
    auto say = [&](const std::string& what) { std::printf("%s: %s\n", label.c_str(), what.c_str()); };
    auto refuse = [&](const std::string& why) {
        say(why + "; not extracted");
        return Outcome::not_extracted;
    };

    switch (refusal_of(h, run.settings.use_paths ? &path : nullptr)) {
        case Refusal::none: break;
        case Refusal::unsupported_method: return refuse("method " + std::to_string(h.method) + " not supported");
        case Refusal::unsafe_name: return refuse("unsafe name");
        case Refusal::unsafe_path: return refuse("unsafe stored path");
        case Refusal::path_too_long:
            return refuse("stored path longer than " + std::to_string(max_stored_path) + " bytes");
        case Refusal::not_dos_name:
        case Refusal::path_not_dos_name: break;  // told below, by the element DOS does not take
    }
    std::string bad;
    const std::optional<std::vector<Element>> elements =
        elements_of((run.settings.use_paths ? path.text : std::string()) + h.name, &bad);
    if (!elements) return refuse(archive_text(bad) + " is not a DOS name");
    std::string why;
    const std::optional<Folder> folder = folder_for(run.target, *elements, &why);
    if (!folder) return refuse(why);

    const std::string& name = elements->back().host;
    struct stat st;
    if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat followed;
        const FileIdentity self = run.archive.identity();
        if (same_as(st, self) ||
            (::fstatat(folder->fd(), name.c_str(), &followed, 0) == 0 && same_as(followed, self)))
            return refuse("it would replace the archive itself");
        if (S_ISDIR(st.st_mode)) return refuse("a folder of that name is in the way");
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return refuse("it exists as " + kind_of_file(st.st_mode));
        if (run.settings.existing == Existing::keep) {
            say("exists; kept");
            return Outcome::kept;
        }
        if (run.settings.existing == Existing::refuse) {
            say("exists; not replaced (--overwrite replaces it, --skip-existing keeps it)");
            return Outcome::not_extracted;
        }
    }

    std::optional<OutputFile> out = OutputFile::create_in(folder->fd(), folder->path(), name, run.mode,
                                                          run.settings.existing == Existing::overwrite, &why);
    if (!out) return refuse(why);
    EntryOutput got;
    if (!expand_entry(run.archive, e, [&](const uint8_t* bytes, size_t size) { return out->write(bytes, size); },
                      got, &run.error))
        return Outcome::stop;
    if (got.refused) {
        // A write failed (a full disk, say): the file is dropped, and the
        // entries behind it would fare no better.
        (void)out->commit(&run.error);
        say("not extracted");
        return Outcome::stop;
    }
    if (got.too_large) return refuse("more data than an entry can hold");
    if (got.cut) return refuse("its data is cut short by the end of the file");
    if (got.crc != h.crc) return refuse("CRC mismatch");
    // The stored date and time, read as local time as DOS keeps them. As
    // for the self-extractor, a time that cannot be set is no failure.
    (void)out->set_modified(static_cast<time_t>(platform::host::host_time_from_dos(h.date, h.time)));
    if (!out->commit(&why)) return refuse(why);
    say("extracted");
    return Outcome::extracted;
}

int extract(const Settings& settings) {
    std::string error;
    const std::optional<InputFile> archive = InputFile::open(settings.archive, &error);
    if (!archive) return failed(error);
    ArchiveWalk walk;
    if (!walk_archive(*archive, WalkKind::as_extractor, walk, &error)) return failed(error);
    const std::string shown_archive = shown(settings.archive);
    // A program whose archive cannot be found is not read as one from its
    // first byte: its code would be scanned for headers.
    uint8_t magic[4] = {};
    size_t got = 0;
    if (!archive->read_at(0, magic, sizeof magic, &got, &error)) return failed(error);
    const bool program = (got >= 2 && std::memcmp(magic, "MZ", 2) == 0) ||
                         (got == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0);
    const bool nothing = walk.entries.empty() && (!walk.end_marker || !walk.damage.empty());
    if ((program && !walk.self_extracting) || (walk.self_extracting && nothing))
        return failed(shown_archive + " is a program with no archive behind it");
    if (nothing) return failed(shown_archive + " is not an archive: no entry and no end marker in it");

    const std::optional<Folder> target = open_target(settings.folder, &error);
    if (!target) return failed(error);
    const mode_t mask = ::umask(0);
    (void)::umask(mask);
    Run run{settings, *archive, walk, *target, static_cast<mode_t>(0666 & ~mask), {}};

    if (!walk.archive_records.empty()) {
        std::printf("comment (archive):\n");
        if (!print_comments(*archive, walk, walk.archive_records, &run.error)) return failed(run.error);
    }
    std::vector<std::string> missing;  // the entries not extracted
    for (const WalkEntry& e : walk.entries) {
        StoredPath path;
        if (!stored_path_of(*archive, walk, e, path, &run.error)) return failed(run.error);
        const std::string label = archive_text((settings.use_paths ? path.text : std::string()) + e.header.name);
        const Outcome o = extract_one(run, e, path, label);
        if (o == Outcome::stop) {
            missing.push_back(label);
            break;
        }
        if (!print_comments(*archive, walk, e.records, &run.error)) return failed(run.error);
        if (o == Outcome::not_extracted) missing.push_back(label);
    }
    for (const std::string& d : walk.damage) std::printf("damage: %s\n", d.c_str());
    if (!run.error.empty()) return failed(run.error);
    if (missing.empty() && walk.damage.empty()) return 0;
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    std::string message;
    if (!missing.empty())
        message = std::to_string(missing.size()) + " of " + std::to_string(walk.entries.size()) +
                  " entries not extracted: " + names;
    if (!walk.damage.empty()) message += (message.empty() ? "" : "; ") + std::string("the archive is damaged");
    return failed(message);
}

}  // namespace

int run_extract(const CommandArguments& args) {
    Settings settings;
    std::vector<std::string> files;
    bool overwrite = false, keep = false;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case folder_option: settings.folder = a.value; break;
            case overwrite_option: overwrite = true; break;
            case skip_option: keep = true; break;
            case paths_option: settings.use_paths = true; break;
            default: files.push_back(a.value); break;
        }
    }
    if (!reader.error().empty()) return usage_error("extract", reader.error(), usage_text);
    if (files.size() != 1)
        return usage_error("extract", files.empty() ? "no file given" : "more than one file given", usage_text);
    if (overwrite && keep) return usage_error("extract", "--overwrite and --skip-existing exclude each other", usage_text);
    if (settings.folder.empty()) return usage_error("extract", "the folder given with -d is empty", usage_text);
    settings.archive = files[0];
    settings.existing = overwrite ? Existing::overwrite : keep ? Existing::keep : Existing::refuse;
    return extract(settings);
}

}  // namespace tallyset
