// The page of `tallyset web` (web/page/), built into the tool so that a
// site needs nothing from the source tree.
#pragma once

#include <cstddef>
#include <span>

namespace tallyset {

struct PageFile {
    const char* name;  // below the site, e.g. "index.html"
    const unsigned char* data;
    size_t size;
};

std::span<const PageFile> page_files();

}  // namespace tallyset
