// A distribution disk set as a static web site: a page that runs INSTALL
// from the disks in DOSBox compiled to WebAssembly (js-dos), in the
// visitor's browser.
//
// The site is one folder, self-contained: nothing it loads comes from
// anywhere but that folder, so it can be served by any static web server
// (the browser needs HTTP: the emulator does not start from file://).
//   index.html, page.js, page.css   the page (its text is built into the tool)
//   js-dos/                          js-dos and its emulator files, copied
//                                    from the npm install (with their licence)
//   disks-HASH.jsdos                 the bundle: a zip of the disks and the
//                                    DOSBox configuration whose start runs
//                                    A:\INSTALL (HASH: of its bytes, since
//                                    js-dos keeps bundles in the browser's
//                                    storage by name)
// Disk 1 is drive A:, C: is empty; for a set of several disks the page has a
// button that puts the next disk into drive A:, as a floppy is changed.
//
// Used by `tallyset web` and by `tallyset disk --web`.
#pragma once

#include <string>
#include <vector>

namespace tallyset {

struct WebSiteRequest {
    std::vector<std::string> disks;  // the disks' folders, disk 1 (with INSTALL.COM) first
    std::string title;               // the page's heading; empty: a plain default
    std::string modules;             // node_modules holding js-dos and emulators; empty: the default
};

// The node_modules folder that scripts/setup fills with `npm ci` beside the
// tool (BUILD/web/node_modules).
std::string default_web_modules();

// The disks a folder holds: the folder itself when INSTALL.COM is in it, or
// its subfolders DISK1, DISK2 ... (any case, numbered from 1 without gaps).
bool find_disks(const std::string& folder, std::vector<std::string>& disks, std::string* error);

// Writes the site as the folder out. out must not exist, be empty, or be a
// site this function wrote before (replaced whole). The site is made beside
// out and renamed into place, so a failure leaves out as it was. Gives the
// bundle's file name in *bundle.
bool write_web_site(const WebSiteRequest& request, const std::string& out, std::string* bundle,
                    std::string* error);

}  // namespace tallyset
