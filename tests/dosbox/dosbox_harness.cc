// Runs for the DOSBox tests (see dosbox_harness.h).
#include "tests/dosbox/dosbox_harness.h"

#include <unistd.h>

#include <set>
#include <sstream>

namespace dosbox_testing {

// Tries each PATH entry in turn for an executable of that name, with /usr/bin:/bin when PATH is
// unset; empty entries are skipped.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string build_path(const std::string& relative) { return e2e::build_dir() + "/" + relative; }

void floppy_image(const std::string& path, int kilobytes, const std::string& label, const Files& files) {
    ASSERT_TRUE(on_path("mformat") && on_path("mcopy")) << "mtools is needed (scripts/setup installs it)";
    TempDir staging;
    // One shell command is built up and joined with &&, so the first tool that fails stops the
    // rest and its exit code reaches the assertion. Names stand in single quotes and so must not
    // contain one.
    std::string make = "mformat -C -f " + std::to_string(kilobytes) + " -v '" + label + "' -i '" + path + "' ::";
    std::set<std::string> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].first;
        // Each prefix that ends at a slash is a folder, parents first: "A/B/C.TXT" gives "A", then
        // "A/B". The set lets files share a folder without a second mmd for it.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (folders.insert(name.substr(0, slash)).second)
                make += " && mmd -i '" + path + "' '::" + name.substr(0, slash) + "'";
        // Staged under its index, since a name with a slash would need folders in the staging
        // directory too.
        const std::string staged = staging / std::to_string(i);
        write_file(staged, files[i].second);
        make += " && mcopy -i '" + path + "' '" + staged + "' '::" + name + "'";
    }
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

namespace {

std::vector<std::string> plain_environment(const std::string& screen) {
    const char* path = std::getenv("PATH");
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                    "TALLYSET_SCREEN=" + screen};
    if (tmp) env.push_back(std::string("TMPDIR=") + tmp);
    return env;
}

// Reads the dump from disk, so the TempDir that holds the screen file must still exist when this
// is called.
Outcome finish(const e2e::Outcome& o, const std::string& screen) {
    Outcome r;
    r.out = o.out;
    r.err = o.err;
    r.code = o.code;
    r.dump = read_file(screen);
    return r;
}

}  // namespace

Outcome dosbox(const std::vector<std::string>& args, const std::string& keys) {
    TempDir io;
    std::vector<std::string> argv = {build_path("tallyset"), "dosbox", "--headless", "--timeout", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return finish(e2e::run(argv, io.path(), plain_environment(io / "screen"), keys), io / "screen");
}

Outcome host(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
         const std::vector<std::string>& env, const std::string& keys) {
    TempDir io;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> full = plain_environment(io / "screen");
    full.insert(full.end(), env.begin(), env.end());
    return finish(e2e::run(argv, cwd, full, keys), io / "screen");
}

// Cuts from the last "beeps " to the end, so whatever follows that line goes with it.
std::string without_beeps(const std::string& dump) {
    const size_t at = dump.rfind("beeps ");
    return at == std::string::npos ? dump : dump.substr(0, at);
}

// Rows end at the "attributes" line, so a blank row and one past the end both give "".
std::string dump_row(const std::string& dump, size_t row) {
    std::istringstream in(dump);
    std::string line;
    for (size_t i = 1; std::getline(in, line); ++i) {
        if (line == "attributes") return "";
        if (i == row) return line;
    }
    return "";
}

std::string dump_line(const std::string& dump, const std::string& word) {
    std::istringstream in(dump);
    std::string line;
    // Passes over the screen's rows first, so that text on the screen starting with "cursor" is
    // not taken for the dump's own line.
    while (std::getline(in, line) && line != "attributes") {
    }
    // The word must be the whole line or be followed by a space: "cursor 2 1" gives "2 1", a bare
    // "keys" gives "".
    while (std::getline(in, line))
        if (line == word || line.rfind(word + " ", 0) == 0) return line.size() > word.size() ? line.substr(word.size() + 1) : "";
    return "";
}

}  // namespace dosbox_testing
