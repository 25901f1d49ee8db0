// The DOS view of host folders: the entries DOS may see in a folder, each
// with its one DOS name and its real host path (the naming rules are in
// drives.h), kept per folder so that a lookup costs the same in a folder of
// ten entries as in one of twenty thousand.
//
// Guarantees: a folder is read once, and its view given out again while the
// folder's change and modification times (with its device and inode) are
// what they were at the reading; the host layer's own changes (a file or
// folder made, a file deleted) are taken into the view as they are made,
// with the times they leave (folder_changed). Any other change shows in the
// times, and the folder is read again. A folder that holds a symbolic link
// is read at every use (where a link leads changes without its folder
// changing). A change is taken in on its own while it
// keeps every other entry's DOS name (a new name that is its own valid DOS
// name, the removal of one that was); any other change names the whole
// folder again, as a first reading would, so a view never differs from a
// fresh reading.
//
// Left open: a change from outside that leaves the folder's times as they
// were when its view was taken is seen only at the folder's next change.
// That is one made between the host layer's check of a view and the times
// it takes after its own change (microseconds), or, on a kernel that stamps
// changes from a clock moving a tick at a time (a few milliseconds; kernels
// with fine-grained change times stamp a change after a look at the times
// later than that look), one in the tick of the change the view was taken
// at.
//
// Cost: reading a folder costs, beside the kernel's listing, one pass over
// each name (upper-cased, checked and hashed at once), 32 bytes of entry
// and the name's bytes in the view's arrays, and a slot in each of two
// open-addressing tables of entry numbers; no entry is stat'ed unless its
// type is unknown or it is a link, and nothing is sorted unless aliases
// are given out. A folder whose names are all their own valid 8.3 names,
// the usual kind, is named as it is read; any other is named as a whole
// once it has been read. The kernel's listing is what remains: the names
// of DOS are matched without regard to case and the host's are not, so a
// name that is not there can only be told from the whole folder.
//
// Relies on: single-threaded use within a process.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// The hash the tables keep of a name (FNV-1a over its bytes, a to z taken
// as A to Z, so that a host name and its own DOS name hash alike).
constexpr uint32_t name_hash_start = 2166136261u;
constexpr uint32_t name_hash_step(uint32_t h, uint8_t byte) {
    return (h ^ (byte >= 'a' && byte <= 'z' ? byte - 0x20u : byte)) * 16777619u;
}
uint32_t name_hash(std::string_view name);

struct HostEntry {
    uint32_t name_at;      // the host name: FolderView::names from here
    uint16_t name_length;
    uint8_t dos_length;    // 0: no DOS name was left for it
    bool directory;
    char dos[12];          // the DOS name, "NAME.EXT", upper case
    uint32_t host_hash;    // name_hash of each name
    uint32_t dos_hash;
    uint32_t link;         // a symbolic link: 1 + the place of its target in FolderView::links; else 0

    std::string_view dos_name() const { return {dos, dos_length}; }
};

// Entry numbers by name: an open-addressing table (linear probing, at
// most three quarters full) of each entry's number and hash; the names
// stay in the view.
class NameIndex {
public:
    static constexpr uint32_t none = 0xFFFFFFFFu;

    // Empties the table, with room for expected names before it grows.
    void clear(size_t expected);
    // The first entry numbered in the table with the hash for which
    // is_key(number) holds, or none.
    template <class IsKey>
    uint32_t find(uint32_t hash, IsKey is_key) const {
        if (slots_.empty()) return none;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.number == none) return none;
            if (s.hash == hash && is_key(s.number)) return s.number;
        }
    }
    // Adds an entry whose name the table does not hold.
    void insert(uint32_t number, uint32_t hash);
    // Adds number unless an entry with the hash for which is_key holds is
    // there already, in one probe: gives that entry's number, or none when
    // number was added.
    template <class IsKey>
    uint32_t insert_new(uint32_t number, uint32_t hash, IsKey is_key) {
        if (4 * (used_ + 1) > 3 * slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i].number != none; i = (i + 1) & mask)
            if (slots_[i].hash == hash && is_key(slots_[i].number)) return slots_[i].number;
        slots_[i] = Slot{number, hash};
        ++used_;
        return none;
    }
    void erase(uint32_t number, uint32_t hash);
    // The entry numbered from is numbered to now (its name and hash unchanged).
    void renumber(uint32_t from, uint32_t to, uint32_t hash);

private:
    struct Slot {
        uint32_t number;
        uint32_t hash;
    };
    size_t slot_of(uint32_t number, uint32_t hash) const;
    void grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

struct FolderView {
    std::string folder;              // its real host path
    std::vector<HostEntry> entries;  // in no particular order
    std::string names;               // the host names of the entries, one after another
    std::vector<std::string> links;  // real paths of the targets of links
    NameIndex by_dos;                // the entries that have a DOS name
    NameIndex by_host;
    size_t aliased = 0;              // entries named by an alias

    std::string_view host_name(const HostEntry& e) const { return {names.data() + e.name_at, e.name_length}; }
    const HostEntry* find_dos(std::string_view dos_name) const {
        const uint32_t n = by_dos.find(name_hash(dos_name), [&](uint32_t i) { return entries[i].dos_name() == dos_name; });
        return n == NameIndex::none ? nullptr : &entries[n];
    }
    const HostEntry* find_host(std::string_view host) const {
        const uint32_t n = by_host.find(name_hash(host), [&](uint32_t i) { return host_name(entries[i]) == host; });
        return n == NameIndex::none ? nullptr : &entries[n];
    }
    // The real host path an entry stands for.
    std::string real_of(const HostEntry& e) const;
};

// The view of folder, a real path inside root (symbolic links are seen only
// when they lead inside root). Valid until the next call.
const FolderView& folder_view(const std::string& folder, const std::string& root);

// The host layer has just made, deleted or replaced the entry name of folder.
void folder_changed(const std::string& folder, const std::string& name);

// Drops the views of root and of every folder below it: the next use reads
// them afresh.
void forget_folder_views(const std::string& root);

// Characters DOS allows in a file name besides letters, digits and the bytes
// from 80h on.
bool dos_name_char(uint8_t c);

// Host path helpers shared with drives.cc: the real path (empty when it
// does not resolve), whether a real path lies inside a real folder, and a
// name joined to a folder.
std::string real_path(const std::string& path);
bool inside(const std::string& path, const std::string& root);
std::string join(const std::string& folder, const std::string& name);

}  // namespace platform::host
