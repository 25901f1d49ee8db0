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
// Relies on: single-threaded use within a process.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>

namespace platform::host {

struct HostEntry {
    std::string host_name;
    std::string dos_name;   // empty when no name was left for it
    std::string link_real;  // a symbolic link: the real path of its target
    bool directory;
};

struct FolderView {
    std::string folder;  // its real host path
    std::unordered_map<std::string, HostEntry> by_host;
    std::unordered_map<std::string, HostEntry*> by_dos;
    size_t aliased = 0;  // entries named by an alias

    const HostEntry* find_dos(const std::string& dos_name) const {
        const auto it = by_dos.find(dos_name);
        return it == by_dos.end() ? nullptr : it->second;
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
