/*
 * Turns the named inputs into one listing through a single Walker, whose tables of used DOS names
 * and mapped folders carry over from input to input, so that names from different inputs are
 * checked against each other. A folder is walked recursively and a single file takes its stored
 * folder from its own path; both end in add_file, which checks the metadata and claims a name. The
 * first failure leaves its reason in the Walker and discards the whole listing. archive_conflict
 * works separately on finished entries and repeats the checks an archive depends on.
 */
#include "packer/product_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "extractor/archive.h"
#include "extractor/header_reader.h"
#include "extractor/safe_names.h"
#include "packer/dos_names.h"

namespace packer {

// The header writes these limits as plain numbers, so a change to the extractor's own limits stops
// the build here. They work out to 458 * 65,536 + 65,535 = 30,081,023 bytes for an entry and
// 65,534 entries, one below the number that ends the records.
static_assert(max_entry_size == ((uint64_t{extractor::unpacked_size_high_limit} << 16) | 0xFFFF));
static_assert(max_entries == extractor::no_more_records - 1);
static_assert(max_stored_path == extractor::path_buffer_size - 1);

namespace {

// Used for error text only. The date is in the host's local time, and "?" stands in when the time
// cannot be converted.
std::string host_date(time_t t) {
    struct tm local {};
    char text[32] = "?";
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Holds the state of one listing. After a false or empty result, error_ has the reason and out_
// may be partly filled, so take() is for use once, after every input has succeeded; it moves the
// listing out.
class Walker {
public:
    explicit Walker(const ProductOptions& options) : options_(options) {}

    bool input(const std::string& arg);
    ProductListing take() { return std::move(out_); }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }
    // The stored name of a host file or folder in a stored folder, checked
    // or made unique.
    std::optional<std::string> stored_name(const std::string& folder, const std::string& host_name,
                                           const std::string& host_path, bool is_folder);
    // The stored path of a host folder component below a stored folder.
    std::optional<std::string> stored_folder(const std::string& parent, const std::string& host_name,
                                             const std::string& host_path);
    bool add_file(const std::string& host_path, const std::string& host_name, const struct stat& st,
                  const std::string& folder);
    bool walk(const std::string& dir, const std::string& folder, std::vector<std::pair<dev_t, ino_t>>& ancestors,
              bool& found);

    // Held by reference, so the options must outlive the Walker.
    const ProductOptions& options_;
    ProductListing out_;
    std::string error_;
    // Per stored folder: each DOS name used in it and the host file or
    // folder that has it.
    std::map<std::string, std::map<std::string, std::string>> taken_;
    // Stored parent and host name to stored path. Folders of the same host name under the same
    // stored parent, even from different inputs, thus merge into one stored folder instead of
    // clashing.
    std::map<std::pair<std::string, std::string>, std::string> folders_;
};

// Files and folders draw on the same table, so a file and a subfolder cannot share a name. The
// owner is not compared: a file named twice clashes with itself, and is refused or, with rename,
// listed again under another name.
std::optional<std::string> Walker::stored_name(const std::string& folder, const std::string& host_name,
                                               const std::string& host_path, bool is_folder) {
    std::map<std::string, std::string>& used = taken_[folder];
    const std::optional<std::string> dos = dos_file_name(host_name);
    std::string name;
    // A valid name that is still free is kept even with rename on; whoever comes first in the walk
    // has it.
    if (dos && used.count(*dos) == 0) {
        name = *dos;
    } else if (!options_.rename) {
        if (!dos) {
            fail(host_path + ": '" + host_name + "' is not a DOS 8.3 name (--rename gives it one)");
        } else {
            fail(host_path + " and " + used[*dos] + " would both be stored as " + folder + *dos +
                 " (--rename gives one another name)");
        }
        return std::nullopt;
    } else {
        std::set<std::string> names;
        for (const auto& [n, owner] : used) names.insert(n);
        const std::optional<std::string> made = dos_short_name(host_name, names);
        if (!made) {
            fail(host_path + ": no 8.3 name is left for it in " + (folder.empty() ? "the archive" : folder));
            return std::nullopt;
        }
        name = *made;
        out_.renamed.push_back({host_path, folder + name + (is_folder ? "\\" : "")});
    }
    // Claimed at once, before the caller's remaining checks; a later failure ends the listing, so
    // no claim has to be undone.
    used[name] = host_path;
    return name;
}

std::optional<std::string> Walker::stored_folder(const std::string& parent, const std::string& host_name,
                                                 const std::string& host_path) {
    const auto key = std::make_pair(parent, host_name);
    if (auto it = folders_.find(key); it != folders_.end()) return it->second;
    const std::optional<std::string> name = stored_name(parent, host_name, host_path, true);
    if (!name) return std::nullopt;
    const std::string path = parent + *name + "\\";
    // The closing backslash counts. With eight-letter folder names each level takes 9 bytes: eight
    // levels make 72 and fit, a ninth makes 81 and is refused.
    if (path.size() > max_stored_path) {
        fail(host_path + ": the stored path " + path + " is longer than " + std::to_string(max_stored_path) +
             " bytes");
        return std::nullopt;
    }
    folders_[key] = path;
    return path;
}

bool Walker::add_file(const std::string& host_path, const std::string& host_name, const struct stat& st,
                      const std::string& folder) {
    // The sign is tested first, since a negative size would turn into a huge unsigned one in the
    // cast.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_entry_size)
        return fail(host_path + " is " + std::to_string(st.st_size) + " bytes; an archive entry holds at most " +
                    std::to_string(max_entry_size));
    const std::optional<DosStamp> stamp = dos_stamp(st.st_mtime);
    if (!stamp)
        return fail(host_path + ": its date, " + host_date(st.st_mtime) +
                    ", lies outside the years a DOS date holds (1980 to 2107)");
    const std::optional<std::string> name = stored_name(folder, host_name, host_path, false);
    if (!name) return false;
    // Tested before the push: with 65,533 files listed one more still fits, with 65,534 it does
    // not.
    if (out_.files.size() >= max_entries)
        return fail("more than " + std::to_string(max_entries) + " files, which one archive cannot number");
    ProductFile f;
    f.host_path = host_path;
    f.name = *name;
    f.path = folder;
    f.date = stamp->date;
    f.time = stamp->time;
    f.size = static_cast<uint64_t>(st.st_size);
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    out_.files.push_back(std::move(f));
    return true;
}

// Sets found when a regular file lies in dir or anywhere below it, and never clears it, so the
// caller starts it at false. ancestors holds the identities of the folders from the input down to
// dir.
bool Walker::walk(const std::string& dir, const std::string& folder,
                  std::vector<std::pair<dev_t, ino_t>>& ancestors, bool& found) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fail("cannot read the folder " + dir + ": " + std::strerror(errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work in between may set it.
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno. The folder is closed before any recursion,
    // so deep trees do not hold one open descriptor per level.
    const int read_error = errno;
    ::closedir(d);
    if (read_error != 0) return fail("cannot read the folder " + dir + ": " + std::strerror(read_error));
    std::sort(names.begin(), names.end());

    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::vector<std::pair<std::string, struct stat>> subfolders;
    bool has_file = false;
    for (const std::string& n : names) {
        const std::string p = prefix + n;
        struct stat st {};
        // stat follows links, so a link whose target is missing fails here and ends the listing.
        if (::stat(p.c_str(), &st) != 0) return fail(p + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            // Put off until this folder's files are done; the files therefore claim their DOS
            // names before the subfolders do.
            subfolders.emplace_back(n, st);
        } else if (S_ISREG(st.st_mode)) {
            if (!add_file(p, n, st, folder)) return false;
            has_file = true;
        } else {
            return fail(p + ": not a regular file or folder");
        }
    }
    found = found || has_file;
    for (const auto& [n, st] : subfolders) {
        const std::string p = prefix + n;
        const auto id = std::make_pair(st.st_dev, st.st_ino);
        // Compares with the folders on the current path only. A folder reached twice by separate
        // routes is walked twice; one reached from inside itself would recurse without end.
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
            return fail(p + ": the folder contains itself (through a link)");
        // Without paths, files at every depth share the empty stored folder, so files of equal
        // name in different subfolders clash.
        std::string sub = folder;
        if (options_.paths) {
            const std::optional<std::string> stored = stored_folder(folder, n, p);
            if (!stored) return false;
            sub = *stored;
        }
        ancestors.push_back(id);
        bool below = false;
        const bool ok = walk(p, sub, ancestors, below);
        ancestors.pop_back();
        if (!ok) return false;
        // Reported after the recursion, so an empty inner folder comes before the outer one.
        // Without paths only a named input can be reported, by input().
        if (!below && options_.paths) out_.empty_folders.push_back(p);
        found = found || below;
    }
    return true;
}

bool Walker::input(const std::string& arg) {
    struct stat st {};
    if (::stat(arg.c_str(), &st) != 0) return fail(arg + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::pair<dev_t, ino_t>> ancestors = {{st.st_dev, st.st_ino}};
        bool found = false;
        if (!walk(arg, "", ancestors, found)) return false;
        if (!found) out_.empty_folders.push_back(arg);
        return true;
    }
    if (!S_ISREG(st.st_mode)) return fail(arg + ": not a regular file or folder");
    const size_t slash = arg.rfind('/');
    const std::string host_name = slash == std::string::npos ? arg : arg.substr(slash + 1);
    std::string folder;
    // For "docs/./sub/a.txt" the last slash is at 10. The parts are "docs", "." (skipped) and
    // "sub", and folder grows from "DOCS\" to "DOCS\SUB\", while walked keeps the host spelling
    // for messages.
    if (options_.paths && slash != std::string::npos) {
        // The folder the file was named with: relative, and never above
        // where it starts.
        if (arg[0] == '/') return fail(arg + ": --paths stores the folders of files named by relative paths only");
        std::string walked;
        size_t at = 0;
        while (at < slash) {
            size_t end = arg.find('/', at);
            if (end == std::string::npos || end > slash) end = slash;
            const std::string part = arg.substr(at, end - at);
            walked += arg.substr(at, end - at + 1);
            at = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") return fail(arg + ": --paths cannot store a folder above where the path starts (\"..\")");
            const std::optional<std::string> stored = stored_folder(folder, part, walked);
            if (!stored) return false;
            folder = *stored;
        }
    }
    return add_file(arg, host_name, st, folder);
}

}  // namespace

// error may be null. No inputs give an empty listing, not a failure.
std::optional<ProductListing> list_product(const std::vector<std::string>& inputs, const ProductOptions& options,
                                           std::string* error) {
    Walker walker(options);
    for (const std::string& arg : inputs) {
        if (!walker.input(arg)) {
            if (error) *error = walker.error();
            return std::nullopt;
        }
    }
    return walker.take();
}

// Returns the first conflict found, in the order of files. The pointers must not be null.
std::optional<std::string> archive_conflict(const std::vector<const ProductFile*>& files) {
    if (files.size() > max_entries)
        return "more than " + std::to_string(max_entries) + " files, which one archive cannot number";
    std::map<std::string, const ProductFile*> seen;
    for (const ProductFile* f : files) {
        const std::optional<std::string> dos = dos_file_name(f->name);
        if (!dos || *dos != f->name) return "'" + f->name + "' is not an upper-case DOS 8.3 name";
        if (f->path.size() > max_stored_path)
            return "the stored path '" + f->path + "' is longer than " + std::to_string(max_stored_path) + " bytes";
        // Must come before the path check below, which gets C strings and would see a path only up
        // to its first NUL.
        if (f->path.find('\0') != std::string::npos || f->comment.find('\0') != std::string::npos)
            return f->name + ": a comment or path cannot hold a NUL byte";
        if (!f->path.empty() && !extractor::joined_path_is_safe(f->path.c_str(), f->name.c_str()))
            return "the stored path '" + f->path + "' would lead out of the target directory";
        if (f->size > max_entry_size)
            return f->name + " is " + std::to_string(f->size) + " bytes; an archive entry holds at most " +
                   std::to_string(max_entry_size);
        // emplace leaves an existing key alone and reports fresh as false, which marks the second
        // file of the same stored path and name.
        auto [it, fresh] = seen.emplace(f->path + f->name, f);
        if (!fresh) return "two files named " + f->path + f->name;
    }
    return std::nullopt;
}

}  // namespace packer
