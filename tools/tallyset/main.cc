// `tallyset`: the publisher's and user's host tool for the kit.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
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
    {"disk", "make a distribution disk set (folders, floppy images) of a product", run_disk},
    {"dos", "the kit's DOS prompt over host folders", run_dos},
    {"dosbox", "the DOS build of the kit's programs in DOSBox", run_dosbox},
    {"encode", "compress a file into a raw method 10 or 11 stream", run_encode},
    {"extract", "extract the files of an archive or self-extracting file on the host", run_extract},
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

// A command's run, with what no command can leave to chance: a failure
// that surfaced as an exception is told in one line like any other, and
// output that could not be written (a full disk, a closed pipe's end) is a
// failure, not a success.
int run_command(const Command& c, const CommandArguments& args) {
    int code = 1;
    try {
        code = c.run(args);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "tallyset %s: out of memory\n", c.name);
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tallyset %s: %s\n", c.name, e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tallyset %s: cannot write to standard output: %s\n", c.name, std::strerror(errno));
        return code == 0 ? 1 : code;
    }
    return code;
}

}  // namespace
}  // namespace tallyset

int main(int argc, char** argv) {
    // Text typed or shown in the user's encoding (settings values); numbers
    // and everything else stay as the C locale has them.
    (void)std::setlocale(LC_CTYPE, "");  // without it: the C locale, which is still sound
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
        if (name == c.name) return tallyset::run_command(c, tallyset::CommandArguments(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tallyset: unknown command '%s'\n\n", tallyset::shown(name).c_str());
    tallyset::usage(stderr);
    return 2;
}
