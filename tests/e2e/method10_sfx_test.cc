// Method 10 through the real programs: files packed by `tallyset pack -m 10`,
// made self-extracting by `tallyset sfx` and extracted by the program as a
// host process. Every entry ends with "Finished. " and its bytes; with one
// byte of an entry's data flipped, that entry ends with the CRC message and
// is deleted, the others are extracted, and the exit status is 1.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/e2e/e2e_harness.h"

namespace {

bool have_programs() {
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

std::string bar_then(const std::string& name, const std::string& end) {
    return "Expanding " + name + " " + std::string(10, '\xB0') + std::string(10, '\x08') +
           std::string(10, '\xDB') + std::string(10, '\x08') + end;
}
std::string finished(const std::string& name) { return bar_then(name, "Finished. \r\n"); }

struct File {
    std::string name, data;
};

std::vector<File> files() {
    std::mt19937 rng(10);
    std::string text, runs, noise;
    const char* w[] = {"archive ", "entry ", "disk ", "total ", "\r\n", "SCRIBX "};
    while (text.size() < 250000) text += w[rng() % 6];
    while (runs.size() < 60000) runs += std::string(1 + rng() % 500, rng() % 2 ? '\x90' : static_cast<char>(rng() % 3));
    for (int i = 0; i < 40000; ++i) noise += static_cast<char>(rng());
    return {{"TEXT.TXT", text}, {"RUNS.BIN", runs}, {"NOISE.BIN", noise}, {"ONE.TXT", "1"}};
}

// Packs the files into A.ARC in the work folder, in the order given.
void pack(const e2e::TempDir& work) {
    std::vector<std::string> argv = {e2e::build_dir() + "/tallyset", "pack", "-m", "10", "-o", work / "A.ARC"};
    for (const File& f : files()) {
        e2e::write_file(work / f.name, f.data);
        argv.push_back(f.name);
    }
    const e2e::Outcome packed = e2e::run(argv, work.path(), {}, "");
    ASSERT_EQ(packed.code, 0) << packed.err;
}

e2e::Outcome extract(const e2e::TempDir& work, const e2e::TempDir& out) {
    const e2e::Outcome sfx =
        e2e::run({e2e::build_dir() + "/tallyset", "sfx", work / "A.ARC", "-o", work / "M10.EXE"}, work.path(), {}, "");
    EXPECT_EQ(sfx.code, 0) << sfx.err;
    return e2e::run({work / "M10.EXE"}, out.path(), {"TALLYSET_DRIVES=C=" + out.path()}, "");
}

TEST(Method10Sfx, EntriesExtractWithTheirCrc) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    e2e::TempDir work, out;
    pack(work);
    const e2e::Outcome ran = extract(work, out);
    std::string want;
    std::map<std::string, std::string> want_files;
    for (const File& f : files()) {
        want += finished(f.name);
        want_files[f.name] = f.data;
    }
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, want);
    EXPECT_EQ(e2e::files_below(out.path()), want_files);
}

TEST(Method10Sfx, FlippedByteIsACrcMismatch) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    e2e::TempDir work, out;
    pack(work);
    // The first entry's data starts behind its header, at the archive's
    // start: one byte in its middle changed.
    std::string arc = e2e::read_file(work / "A.ARC");
    ASSERT_GT(arc.size(), 29u + 1000u);
    arc[29 + 1000] = static_cast<char>(arc[29 + 1000] ^ 0x21);
    e2e::write_file(work / "A.ARC", arc);
    const e2e::Outcome ran = extract(work, out);
    EXPECT_EQ(ran.code, 1);
    const std::vector<File> all = files();
    const std::string damaged_prefix = "Expanding " + all[0].name + " ";
    ASSERT_EQ(ran.out.compare(0, damaged_prefix.size(), damaged_prefix), 0) << ran.out.substr(0, 200);
    const std::string crc = "CRC mismatch, file damaged.\r\n";
    const size_t at = ran.out.find(crc);
    ASSERT_NE(at, std::string::npos) << ran.out.substr(0, 200);
    std::string rest;
    for (size_t i = 1; i < all.size(); ++i) rest += finished(all[i].name);
    EXPECT_EQ(ran.out.substr(at + crc.size()), rest);
    std::map<std::string, std::string> want_files;
    for (size_t i = 1; i < all.size(); ++i) want_files[all[i].name] = all[i].data;
    EXPECT_EQ(e2e::files_below(out.path()), want_files);
}

}  // namespace
