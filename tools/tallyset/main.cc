// `tallyset`: the publisher's and user's host tool for the kit.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tallyset/command.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

struct Command {
    const char* name;
    const char* summary;  // one line for `tallyset --help`
    int (*run)(const CommandArguments& args);
};

// In the order `tallyset --help` lists them.
constexpr Command commands[] = {
    {"decode", "expand a raw method 10 or 11 stream", run_decode},
    {"dos", "the kit's DOS prompt over host folders", run_dos},
    {"dosbox", "the DOS build of the kit's programs in DOSBox", run_dosbox},
    {"encode", "compress a file into a raw method 10 or 11 stream", run_encode},
    {"list", "list the entries and comments of an archive or self-extracting file", run_list},
    {"pack", "make an archive of files (stored or compressed)", run_pack},
    {"settings", "show or set the settings record inside INSTALL.COM", run_settings},
    {"sfx", "make a self-extracting file from an archive", run_sfx},
    {"test", "decode every entry of an archive or self-extracting file and check it", run_test},
    {"web", "a web site where a disk set's INSTALL runs in the browser (js-dos)", run_web},
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tallyset COMMAND [ARGS...]\n"
                 "       tallyset COMMAND --help\n\ncommands:\n");
    for (const Command& c : commands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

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
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        tallyset::usage(stdout);
        return 0;
    }
    for (const tallyset::Command& c : tallyset::commands) {
        if (name == c.name) return c.run(tallyset::CommandArguments(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tallyset: unknown command '%s'\n\n", tallyset::shown(name).c_str());
    tallyset::usage(stderr);
    return 2;
}
