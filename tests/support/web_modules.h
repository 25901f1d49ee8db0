// A stand-in for the npm install that `tallyset web` copies the emulator
// from (js-dos and emulators in node_modules), for the tests of the site's
// files; the page itself runs on the real install in tests/web/.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/e2e_harness.h"

namespace test_support {

// The files of the npm install that a site carries, as the site names them.
inline const std::map<std::string, std::string> emulator_files = {
    {"js-dos/dist/js-dos.js", "js-dos/js-dos.js"},
    {"js-dos/dist/js-dos.css", "js-dos/js-dos.css"},
    {"emulators/dist/emulators.js", "js-dos/emulators/emulators.js"},
    {"emulators/dist/wdosbox.js", "js-dos/emulators/wdosbox.js"},
    {"emulators/dist/wdosbox.wasm", "js-dos/emulators/wdosbox.wasm"},
    {"emulators/dist/wlibzip.js", "js-dos/emulators/wlibzip.js"},
    {"emulators/dist/wlibzip.wasm", "js-dos/emulators/wlibzip.wasm"},
    {"emulators/LICENSE", "js-dos/LICENSE"},
};

// The stand-in in folder: each file holding a line that names it.
inline void write_stand_in_modules(const std::string& folder) {
    for (const auto& [from, to] : emulator_files) {
        std::filesystem::create_directories(std::filesystem::path(folder) / from.substr(0, from.rfind('/')));
        e2e::write_file(folder + "/" + from, "the npm file " + from + "\n");
    }
}

}  // namespace test_support
