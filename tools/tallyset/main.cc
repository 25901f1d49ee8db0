// `tallyset`: the publisher's and user's host tool for the kit.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tallyset/command.h"

namespace tallyset {
namespace {

std::vector<Command>& table() {
    static std::vector<Command> commands;
    return commands;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tallyset COMMAND [ARGS...]\n"
                 "       tallyset COMMAND --help\n\ncommands:\n");
    std::vector<Command> sorted = table();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Command& c : sorted) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

bool register_command(const Command& command) {
    table().push_back(command);
    return true;
}

std::string tool_directory() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace tallyset

int main(int argc, char** argv) {
    if (argc < 2) {
        tallyset::usage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        tallyset::usage(stdout);
        return 0;
    }
    for (const tallyset::Command& c : tallyset::table()) {
        if (name == c.name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tallyset: unknown command '%s'\n\n", name.c_str());
    tallyset::usage(stderr);
    return 2;
}
