// Where the running tool lies, for the programs built beside it.
#include <unistd.h>

#include <string>

#include "tools/tallyset/command.h"

namespace tallyset {

std::string tool_directory() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace tallyset
