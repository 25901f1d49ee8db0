// The DOS view of host folders and the views kept (see folder_views.h).
#include "platform/host/folder_views.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

// The characters DOS allows in names, letters and digits included.
constexpr std::array<bool, 256> name_chars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    for (const char c : std::string_view("!#$%&'()-@^_`{}~")) t[static_cast<uint8_t>(c)] = true;
    return t;
}();

// Each byte upper-cased (a to z only), for the pass over a name.
constexpr std::array<uint8_t, 256> upper_bytes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    return t;
}();

}  // namespace

bool dos_name_char(uint8_t c) { return name_chars[c]; }

uint32_t name_hash(std::string_view name) {
    uint32_t h = name_hash_start;
    for (const char c : name) h = name_hash_step(h, static_cast<uint8_t>(c));
    return h;
}

void NameIndex::clear(size_t expected) {
    size_t size = 16;
    while (4 * expected > 3 * size) size *= 2;
    slots_.assign(size, Slot{none, 0});
    used_ = 0;
}

void NameIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{none, 0});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.number == none) continue;
        size_t i = s.hash & mask;
        while (slots_[i].number != none) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void NameIndex::insert(uint32_t number, uint32_t hash) {
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].number != none) i = (i + 1) & mask;
    slots_[i] = Slot{number, hash};
    ++used_;
}

size_t NameIndex::slot_of(uint32_t number, uint32_t hash) const {
    if (slots_.empty()) return SIZE_MAX;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (slots_[i].number == number) return i;
        if (slots_[i].number == none) return SIZE_MAX;
    }
}

void NameIndex::renumber(uint32_t from, uint32_t to, uint32_t hash) {
    const size_t i = slot_of(from, hash);
    if (i != SIZE_MAX) slots_[i].number = to;
}

void NameIndex::erase(uint32_t number, uint32_t hash) {
    size_t i = slot_of(number, hash);
    if (i == SIZE_MAX) return;
    --used_;
    // Backward shift: each later slot of the run that its probe would not
    // find past the hole moves into it, so no probe meets a gap early.
    const size_t mask = slots_.size() - 1;
    for (size_t j = i;;) {
        slots_[i].number = none;
        for (;;) {
            j = (j + 1) & mask;
            if (slots_[j].number == none) return;
            const size_t home = slots_[j].hash & mask;
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) break;
        }
        slots_[i] = slots_[j];
        i = j;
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
    return e.link == 0 ? join(folder, std::string(host_name(e))) : links[e.link - 1];
}

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// The DOS name of a host name that is already a valid 8.3 name once
// upper-cased (no cutting) into dos[12], its length into *length. Bytes
// from 80h on are taken from UTF-8 through code page 437 first.
bool exact_dos_name(std::string_view host_name, char* dos, uint8_t* length) {
    // Twelve characters of at most three UTF-8 bytes each.
    if (host_name.empty() || host_name.size() > 36) return false;
    std::optional<std::string> converted;
    std::string_view b = host_name;
    if (std::any_of(b.begin(), b.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
        if (!(converted = utf8_to_cp437(host_name))) return false;
        b = *converted;
    }
    if (b.size() > 12) return false;
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(b[i]);
        if (c == '.' && dot == std::string_view::npos) dot = i;
        else if (!name_chars[c]) return false;
        dos[i] = upper(static_cast<char>(c));
    }
    const size_t base = dot == std::string_view::npos ? b.size() : dot;
    const size_t ext = dot == std::string_view::npos ? 0 : b.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3) return false;
    if (dot != std::string_view::npos && ext == 0) return false;  // "NAME." is not a host name DOS keeps
    *length = static_cast<uint8_t>(b.size());
    return true;
}

// The DOS name an exact host name claims, or "".
std::string exact_dos_name(std::string_view host_name) {
    char dos[12];
    uint8_t length = 0;
    return exact_dos_name(host_name, dos, &length) ? std::string(dos, length) : std::string();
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

void set_dos_name(HostEntry& e, std::string_view name) {
    ::memcpy(e.dos, name.data(), name.size());
    e.dos_length = static_cast<uint8_t>(name.size());
    e.dos_hash = name_hash(name);
}

// Names every entry of the view as drives.h tells: valid names claim their
// DOS name, the upper-case host name winning a tie, else the first in
// byte-wise order; the others get aliases, numbered in byte-wise order of
// their host names. Gives the number of aliases.
size_t name_all(FolderView& v) {
    v.by_dos.clear(v.entries.size());
    std::vector<uint32_t> need_alias;
    auto holder_of = [&v](uint32_t hash, std::string_view name) {
        return v.by_dos.find(hash, [&](uint32_t n) { return v.entries[n].dos_name() == name; });
    };
    for (uint32_t i = 0; i < v.entries.size(); ++i) {
        HostEntry& e = v.entries[i];
        const std::string_view host = v.host_name(e);
        if (!exact_dos_name(host, e.dos, &e.dos_length)) {
            e.dos_length = 0;
            need_alias.push_back(i);
            continue;
        }
        e.dos_hash = name_hash(e.dos_name());
        const uint32_t holder_number = holder_of(e.dos_hash, e.dos_name());
        if (holder_number == NameIndex::none) {
            v.by_dos.insert(i, e.dos_hash);
            continue;
        }
        HostEntry& holder = v.entries[holder_number];
        const bool takes_over = v.host_name(holder) != holder.dos_name() &&
                                (host == e.dos_name() || host < v.host_name(holder));
        if (!takes_over) {
            e.dos_length = 0;
            need_alias.push_back(i);
            continue;
        }
        holder.dos_length = 0;
        v.by_dos.renumber(holder_number, i, e.dos_hash);
        need_alias.push_back(holder_number);
    }
    std::sort(need_alias.begin(), need_alias.end(),
              [&v](uint32_t a, uint32_t b) { return v.host_name(v.entries[a]) < v.host_name(v.entries[b]); });
    for (const uint32_t i : need_alias) {
        HostEntry& e = v.entries[i];
        std::string base, ext;
        alias_parts(std::string(v.host_name(e)), base, ext);
        for (unsigned n = 1; n < 1000000; ++n) {
            const std::string tail = "~" + std::to_string(n);
            std::string candidate = base.substr(0, 8 - tail.size()) + tail;
            if (!ext.empty()) candidate += "." + ext;
            if (holder_of(name_hash(candidate), candidate) == NameIndex::none) {
                set_dos_name(e, candidate);
                v.by_dos.insert(i, e.dos_hash);
                break;
            }
        }
    }
    return need_alias.size();
}

// Adds an entry for a host name (no DOS name given). Gives its number, or
// NameIndex::none when the view holds the name already (a folder renamed
// into during its reading can show a name twice).
uint32_t add_entry(FolderView& v, std::string_view name, uint32_t hash, bool directory, std::string link_real) {
    const uint32_t number = static_cast<uint32_t>(v.entries.size());
    if (v.by_host.insert_new(number, hash, [&](uint32_t n) { return v.host_name(v.entries[n]) == name; }) !=
        NameIndex::none)
        return NameIndex::none;
    HostEntry e{static_cast<uint32_t>(v.names.size()), static_cast<uint16_t>(name.size()), 0, directory, {}, hash, 0, 0};
    v.names.append(name);
    if (!link_real.empty()) {
        v.links.push_back(std::move(link_real));
        e.link = static_cast<uint32_t>(v.links.size());
    }
    v.entries.push_back(e);
    return number;
}

// Reads a host folder (a real path inside root). has_links: it holds a
// symbolic link, seen or not.
void read_folder(const std::string& folder, const std::string& root, FolderView& v, bool& has_links) {
    v.folder = folder;
    v.entries.clear();
    v.names.clear();
    v.links.clear();
    v.aliased = 0;
    has_links = false;
    DIR* dir = ::opendir(folder.c_str());
    // About one entry per 24 bytes of a folder of short names, so that the
    // arrays and the tables grow once at most.
    struct stat folder_st;
    const size_t expected = dir != nullptr && ::fstat(::dirfd(dir), &folder_st) == 0
                                ? static_cast<size_t>(folder_st.st_size) / 24
                                : 0;
    v.entries.reserve(expected);
    v.names.reserve(expected * 12);
    v.by_host.clear(expected);
    v.by_dos.clear(expected);
    if (dir == nullptr) return;
    // Names are given their own DOS name as they are read; only when one
    // is not a plain valid ASCII 8.3 name, or two claim one DOS name, is
    // the folder named as a whole afterwards.
    bool name_whole = false;
    while (dirent* d = ::readdir(dir)) {
        const char* const name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // One pass: the hash, the upper-case form, and whether that is a
        // valid DOS name.
        const size_t length = ::strlen(name);
        const std::string_view host(name, length);
        char dos[12];
        uint32_t hash = name_hash_start;
        bool plain = length <= 12;  // ASCII, 8.3, valid characters
        size_t dot = SIZE_MAX;
        if (plain) {
            for (size_t i = 0; i < length; ++i) {
                const uint8_t c = static_cast<uint8_t>(name[i]);
                const uint8_t u = upper_bytes[c];
                hash = (hash ^ u) * 16777619u;
                dos[i] = static_cast<char>(u);
                if (c == '.' && dot == SIZE_MAX) dot = i;
                else plain &= c < 0x80 && name_chars[c];
            }
            const size_t base = dot == SIZE_MAX ? length : dot;
            const size_t ext = dot == SIZE_MAX ? 0 : length - dot - 1;
            plain = plain && base > 0 && base <= 8 && ext <= 3 && (dot == SIZE_MAX || ext > 0);
        } else {
            hash = name_hash(host);
        }
        unsigned char type = d->d_type;
        struct stat st;
        std::string real;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            const std::string path = join(folder, std::string(host));
            if (type == DT_UNKNOWN) {
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISLNK(st.st_mode)   ? DT_LNK
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                // A link is seen only when it leads to something inside the
                // drive; it then stands for its target.
                has_links = true;
                real = real_path(path);
                if (real.empty() || !inside(real, root) || ::stat(real.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
        }
        if (type != DT_REG && type != DT_DIR) continue;
        const uint32_t number = add_entry(v, host, hash, type == DT_DIR, std::move(real));
        if (number == NameIndex::none) continue;
        if (!plain || name_whole) {
            name_whole = true;
            continue;
        }
        HostEntry& e = v.entries[number];
        ::memcpy(e.dos, dos, length);
        e.dos_length = static_cast<uint8_t>(length);
        e.dos_hash = hash;  // an ASCII name and its upper case hash alike
        const std::string_view dos_name(dos, length);
        if (v.by_dos.insert_new(number, hash, [&](uint32_t n) { return v.entries[n].dos_name() == dos_name; }) !=
            NameIndex::none)
            name_whole = true;  // a tie: the entry's name is given by name_all
    }
    ::closedir(dir);
    if (name_whole) v.aliased = name_all(v);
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

// Views kept at most, counted in entries (about 60 bytes each with their
// names and table slots): a long session that walks many large folders
// starts afresh beyond that.
constexpr size_t max_kept_entries = 200000;

void Views::remove(FolderView& v, const std::string& name) {
    const uint32_t host_hash = name_hash(name);
    const uint32_t n = v.by_host.find(host_hash, [&](uint32_t i) { return v.host_name(v.entries[i]) == name; });
    if (n == NameIndex::none) return;
    const HostEntry e = v.entries[n];
    // Only a valid name's own DOS name, without "~" (which an alias could
    // have taken instead), leaves every other name as it is.
    const bool alone = v.aliased == 0 && e.dos_length > 0 && e.dos_name().find('~') == std::string_view::npos &&
                       exact_dos_name(name) == e.dos_name();
    v.by_host.erase(n, host_hash);
    if (e.dos_length > 0) v.by_dos.erase(n, e.dos_hash);
    // The last entry takes the place of the one removed; its name's bytes
    // stay where they are until the view is read again.
    const uint32_t last = static_cast<uint32_t>(v.entries.size() - 1);
    if (n != last) {
        const HostEntry& moved = v.entries[last];
        v.by_host.renumber(last, n, moved.host_hash);
        if (moved.dos_length > 0) v.by_dos.renumber(last, n, moved.dos_hash);
        v.entries[n] = moved;
    }
    v.entries.pop_back();
    if (!alone) v.aliased = name_all(v);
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
    const uint32_t host_hash = name_hash(name);
    const uint32_t n = v.by_host.find(host_hash, [&](uint32_t i) { return v.host_name(v.entries[i]) == name; });
    if (n != NameIndex::none) {
        v.entries[n].directory = S_ISDIR(st.st_mode);  // its name depends on its host name alone
        return true;
    }
    const uint32_t number = add_entry(v, name, host_hash, S_ISDIR(st.st_mode), "");  // not held: just looked
    // A valid name whose DOS name nobody holds takes it, and no other name
    // changes: no alias held it, so none would have chosen differently.
    HostEntry& e = v.entries[number];
    if (exact_dos_name(name, e.dos, &e.dos_length)) {
        e.dos_hash = name_hash(e.dos_name());
        if (v.by_dos.find(e.dos_hash, [&](uint32_t i) { return v.entries[i].dos_name() == e.dos_name(); }) ==
            NameIndex::none) {
            v.by_dos.insert(number, e.dos_hash);
            return true;
        }
    }
    e.dos_length = 0;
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
    if (kept_entries_ + scratch_.entries.size() > max_kept_entries) {
        kept_.clear();
        kept_entries_ = 0;
    }
    const size_t entries = scratch_.entries.size();
    kept_entries_ += entries;
    Kept& k = kept_.emplace(folder, Kept{std::move(scratch_), now, entries}).first->second;
    scratch_ = FolderView{};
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
