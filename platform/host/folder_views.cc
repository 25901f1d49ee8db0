// The DOS view of host folders and the views kept (see folder_views.h).
#include "platform/host/folder_views.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/host/cp437.h"

namespace platform::host {

bool dos_name_char(uint8_t c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')':
        case '-': case '@': case '^': case '_': case '`': case '{': case '}': case '~':
            return true;
        default:
            return false;
    }
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

bool inside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string FolderView::real_of(const HostEntry& e) const {
    return e.link_real.empty() ? join(folder, e.host_name) : e.link_real;
}

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The DOS name of a host name that is already a valid 8.3 name (after
// upper-casing), without any cutting; nullopt otherwise.
std::optional<std::string> exact_dos_name(const std::string& host_name) {
    // Twelve characters of at most three UTF-8 bytes each; an ASCII name,
    // the usual kind, needs no conversion.
    if (host_name.empty() || host_name.size() > 36) return std::nullopt;
    bool ascii = true;
    for (char c : host_name) ascii &= static_cast<uint8_t>(c) < 0x80;
    std::optional<std::string> converted;
    if (!ascii && !(converted = utf8_to_cp437(host_name))) return std::nullopt;
    const std::string& b = ascii ? host_name : *converted;
    const size_t dot = b.find('.');
    const size_t base = dot == std::string::npos ? b.size() : dot;
    const size_t ext = dot == std::string::npos ? 0 : b.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3) return std::nullopt;
    if (dot != std::string::npos && ext == 0) return std::nullopt;  // "NAME." is not a host name DOS keeps
    std::string out(b);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i != dot && !dos_name_char(static_cast<uint8_t>(out[i]))) return std::nullopt;
        out[i] = upper(out[i]);
    }
    return out;
}

// The two parts an alias is made from, in the manner of long-name systems:
// invalid characters become "_", dots and spaces in the base are dropped,
// the extension is the first three characters after the last dot.
void alias_parts(const std::string& host_name, std::string& base, std::string& ext) {
    std::string bytes;
    // Bytes that are not valid UTF-8 or not in the code page count as invalid.
    if (auto b = utf8_to_cp437(host_name)) {
        bytes = *b;
    } else {
        for (char c : host_name) bytes += (static_cast<uint8_t>(c) < 0x80) ? c : '_';
    }
    size_t start = bytes.find_first_not_of('.');
    if (start == std::string::npos) start = bytes.size();
    const std::string s = bytes.substr(start);
    const size_t dot = s.rfind('.');
    const std::string b = dot == std::string::npos ? s : s.substr(0, dot);
    const std::string e = dot == std::string::npos ? "" : s.substr(dot + 1);
    base.clear();
    ext.clear();
    for (char c : b) {
        if (c == '.' || c == ' ') continue;
        base += dos_name_char(static_cast<uint8_t>(c)) ? upper(c) : '_';
    }
    for (char c : e) {
        if (c == ' ') continue;
        if (ext.size() == 3) break;
        ext += dos_name_char(static_cast<uint8_t>(c)) ? upper(c) : '_';
    }
    if (base.empty()) base = "_";
}

// Names every entry of the view as drives.h tells: valid names claim their
// DOS name, the upper-case host name winning a tie, else the first in
// byte-wise order; the others get aliases, numbered in byte-wise order of
// their host names. Gives the number of aliases.
size_t name_all(FolderView& v) {
    std::unordered_map<std::string, HostEntry*>& claimed = v.by_dos;
    claimed.clear();
    claimed.reserve(v.by_host.size());
    std::vector<HostEntry*> need_alias;
    for (auto& [name, e] : v.by_host) {
        e.dos_name.clear();
        const auto exact = exact_dos_name(name);
        if (!exact) {
            need_alias.push_back(&e);
            continue;
        }
        const auto [it, fresh] = claimed.emplace(*exact, &e);
        if (fresh) {
            e.dos_name = *exact;
            continue;
        }
        HostEntry* holder = it->second;
        const bool takes_over = holder->host_name != *exact && (name == *exact || name < holder->host_name);
        HostEntry* loser = takes_over ? holder : &e;
        if (takes_over) {
            holder->dos_name.clear();
            it->second = &e;
            e.dos_name = *exact;
        }
        need_alias.push_back(loser);
    }
    std::sort(need_alias.begin(), need_alias.end(),
              [](const HostEntry* a, const HostEntry* b) { return a->host_name < b->host_name; });
    for (HostEntry* e : need_alias) {
        std::string base, ext;
        alias_parts(e->host_name, base, ext);
        for (unsigned n = 1; n < 1000000; ++n) {
            const std::string tail = "~" + std::to_string(n);
            std::string candidate = base.substr(0, 8 - tail.size()) + tail;
            if (!ext.empty()) candidate += "." + ext;
            if (claimed.emplace(candidate, e).second) {
                e->dos_name = candidate;
                break;
            }
        }
    }
    return need_alias.size();
}

// Reads a host folder (a real path inside root). has_links: it holds a
// symbolic link, seen or not.
void read_folder(const std::string& folder, const std::string& root, FolderView& v, bool& has_links) {
    v.folder = folder;
    v.by_host.clear();
    v.by_dos.clear();
    has_links = false;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    // About one entry per 24 bytes of a folder of short names, so that the
    // tables grow once.
    struct stat folder_st;
    if (::fstat(::dirfd(dir), &folder_st) == 0) v.by_host.reserve(static_cast<size_t>(folder_st.st_size) / 24);
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = join(folder, name);
        unsigned char type = d->d_type;
        struct stat st;
        if (type == DT_UNKNOWN) {
            if (::lstat(path.c_str(), &st) != 0) continue;
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
        }
        std::string real;
        if (type == DT_LNK) {
            // A link is seen only when it leads to something inside the
            // drive; it then stands for its target.
            has_links = true;
            real = real_path(path);
            if (real.empty() || !inside(real, root) || ::stat(real.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_REG && type != DT_DIR) continue;
        v.by_host.emplace(name, HostEntry{name, "", std::move(real), type == DT_DIR});
    }
    ::closedir(dir);
    v.aliased = name_all(v);
}

// What tells that a folder changed: any entry made, removed or renamed in
// it sets both its change and its modification time.
struct Stamp {
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    struct timespec ctime;

    explicit Stamp(const struct stat& st) : dev(st.st_dev), ino(st.st_ino), mtime(st.st_mtim), ctime(st.st_ctim) {}
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

class Views {
public:
    const FolderView& get(const std::string& folder, const std::string& root);
    void changed(const std::string& folder, const std::string& name);
    void forget_below(const std::string& root) {
        for (auto it = kept_.begin(); it != kept_.end();) {
            const auto next = std::next(it);
            if (inside(it->first, root)) forget(it);
            it = next;
        }
    }

private:
    struct Kept {
        FolderView view;
        Stamp stamp;
        size_t entries;  // at the reading
    };

    void forget(std::unordered_map<std::string, Kept>::iterator it) {
        kept_entries_ -= it->second.entries;
        kept_.erase(it);
    }

    void remove(FolderView& v, const std::string& name);
    // Gives false when the folder can no longer be kept (a link came).
    bool add(FolderView& v, const std::string& name);

    std::unordered_map<std::string, Kept> kept_;
    size_t kept_entries_ = 0;  // of all views kept, at their reading
    FolderView scratch_;       // a folder read for one use
};

// Views kept at most, counted in entries (about 200 bytes each): a long
// session that walks many large folders starts afresh beyond that.
constexpr size_t max_kept_entries = 200000;

void Views::remove(FolderView& v, const std::string& name) {
    const auto it = v.by_host.find(name);
    if (it == v.by_host.end()) return;
    const std::string dos = it->second.dos_name;
    // Only a valid name's own DOS name, without "~" (which an alias could
    // have taken instead), leaves every other name as it is.
    const bool alone = v.aliased == 0 && !dos.empty() && dos.find('~') == std::string::npos &&
                       exact_dos_name(name).value_or("") == dos;
    v.by_host.erase(it);
    if (alone) {
        v.by_dos.erase(dos);
        return;
    }
    v.aliased = name_all(v);
}

bool Views::add(FolderView& v, const std::string& name) {
    struct stat st;
    if (::lstat(join(v.folder, name).c_str(), &st) != 0) {
        remove(v, name);  // not there (any more)
        return true;
    }
    if (S_ISLNK(st.st_mode)) return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        remove(v, name);
        return true;
    }
    const auto it = v.by_host.find(name);
    if (it != v.by_host.end()) {
        it->second.directory = S_ISDIR(st.st_mode);  // its name depends on its host name alone
        return true;
    }
    HostEntry& e = v.by_host.emplace(name, HostEntry{name, "", "", S_ISDIR(st.st_mode)}).first->second;
    // A valid name whose DOS name nobody holds takes it, and no other name
    // changes: no alias held it, so none would have chosen differently.
    if (const auto exact = exact_dos_name(name); exact && v.by_dos.count(*exact) == 0) {
        e.dos_name = *exact;
        v.by_dos.emplace(*exact, &e);
        return true;
    }
    v.aliased = name_all(v);
    return true;
}

void Views::changed(const std::string& folder, const std::string& name) {
    const auto it = kept_.find(folder);
    if (it == kept_.end()) return;
    struct stat st;
    // The view was checked when the change was asked for; now it takes the
    // change in, and the folder's new times with it.
    if (::stat(folder.c_str(), &st) != 0 || !add(it->second.view, name)) {
        forget(it);
        return;
    }
    it->second.stamp = Stamp(st);
}

const FolderView& Views::get(const std::string& folder, const std::string& root) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        scratch_ = FolderView{};
        scratch_.folder = folder;
        return scratch_;
    }
    const Stamp now(st);
    if (const auto it = kept_.find(folder); it != kept_.end()) {
        if (it->second.stamp == now) return it->second.view;
        forget(it);
    }
    // The times are taken before the reading: a change during it shows at
    // the next use.
    bool has_links = false;
    read_folder(folder, root, scratch_, has_links);
    if (has_links) return scratch_;
    if (kept_entries_ + scratch_.by_host.size() > max_kept_entries) {
        kept_.clear();
        kept_entries_ = 0;
    }
    const size_t entries = scratch_.by_host.size();
    kept_entries_ += entries;
    Kept& k = kept_.emplace(folder, Kept{std::move(scratch_), now, entries}).first->second;
    scratch_ = FolderView{};
    // The pointers of by_dos lead into the entries, which moved with by_host.
    return k.view;
}

// Never destroyed: at the exit, freeing the views of large folders would
// cost more than the rest of a short run.
Views& views() {
    static Views* v = new Views;
    return *v;
}

}  // namespace

const FolderView& folder_view(const std::string& folder, const std::string& root) {
    return views().get(folder, root);
}

void folder_changed(const std::string& folder, const std::string& name) { views().changed(folder, name); }

void forget_folder_views(const std::string& root) { views().forget_below(root); }

}  // namespace platform::host
