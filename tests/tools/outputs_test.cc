// Where -o points: every command that writes a file (pack, sfx, encode,
// decode) onto each kind of thing a name can stand for. The name must keep
// what it is (a device stays a device, a FIFO's reader gets the bytes, a
// link still points where it did), an input is never overwritten, a user's
// file is never taken for a temporary, nothing is left behind, and two
// writers of one name leave one whole result.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using tool_test::tallyset;

std::string text_of(size_t size, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s.push_back("tally set the ledger\r\n"[(seed >> 16) % 22]);
    }
    return s;
}

// The inputs every writer finds in its folder; a.txt dated, so that pack
// stores the same date in every folder.
void lay_inputs(const TempDir& dir) {
    e2e::write_file(dir / "a.txt", text_of(3000, 1));
    const timeval dated[2] = {{981158400, 0}, {981158400, 0}};  // 2001-02-03
    ::utimes((dir / "a.txt").c_str(), dated);
    e2e::write_file(dir / "A.ARC", test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes());
}

struct Writer {
    const char* name;
    const char* input;  // the one file it reads, relative to its folder
    std::vector<std::string> (*args)(const std::string& output);
    mode_t mode;
    bool names_the_input;  // says which input an output would overwrite
};

const Writer writers[] = {
    {"Pack", "a.txt", [](const std::string& o) { return std::vector<std::string>{"pack", "-m", "10", "-o", o, "a.txt"}; },
     0644, true},
    {"Sfx", "A.ARC", [](const std::string& o) { return std::vector<std::string>{"sfx", "A.ARC", "-o", o}; }, 0755,
     false},
    {"Encode", "a.txt", [](const std::string& o) { return std::vector<std::string>{"encode", "-m", "11", "-o", o, "a.txt"}; },
     0644, false},
    {"Decode", "a.m11", [](const std::string& o) { return std::vector<std::string>{"decode", "-m", "11", "-o", o, "a.m11"}; },
     0644, false},
};

// What the writer makes as a new file named name (the name counts: sfx
// stores it).
std::string reference(const Writer& w, const std::string& name) {
    TempDir dir;
    lay_inputs(dir);
    EXPECT_EQ(tallyset({"encode", "-m", "11", "-o", "a.m11", "a.txt"}, dir.path()).code, 0);
    const e2e::Outcome o = tallyset(w.args(name), dir.path());
    EXPECT_EQ(o.code, 0) << o.err;
    return e2e::read_file(dir / name);
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

struct Target {
    const char* name;
    // Lays out OUT.EXE (and what it needs) in dir; false: cannot here.
    bool (*lay)(const TempDir& dir, const Writer& w);
    bool refused;          // exit status 1 and the message below
    const char* why;       // "it is one of the inputs"
    const char* output;    // what -o names (relative); nullptr: OUT.EXE
};

bool nothing(const TempDir&, const Writer&) { return true; }

const Target targets[] = {
    {"NewFile", nothing, false, "", nullptr},
    {"ExistingFile", [](const TempDir& d, const Writer&) { e2e::write_file(d / "OUT.EXE", "old"); return true; },
     false, "", nullptr},
    // Run as root, `decode -o /dev/null` once made the machine's /dev/null a
    // regular file; a device node of our own stands in for it.
    {"CharacterDevice",
     [](const TempDir& d, const Writer&) { return ::mknod((d / "OUT.EXE").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     false, "", nullptr},
    {"Fifo", [](const TempDir& d, const Writer&) { return ::mkfifo((d / "OUT.EXE").c_str(), 0600) == 0; }, false, "",
     nullptr},
    {"LinkToAFile",
     [](const TempDir& d, const Writer&) {
         e2e::write_file(d / "real.bin", "old");
         return ::symlink("real.bin", (d / "OUT.EXE").c_str()) == 0;
     },
     false, "", nullptr},
    {"DanglingLink",
     [](const TempDir& d, const Writer&) {
         ::mkdir((d / "sub").c_str(), 0755);
         return ::symlink("sub/new.bin", (d / "OUT.EXE").c_str()) == 0;
     },
     false, "", nullptr},
    {"TheInputItself", nothing, true, "it is one of the inputs", "input"},
    {"AHardLinkToTheInput",
     [](const TempDir& d, const Writer& w) { return ::link((d / w.input).c_str(), (d / "OUT.EXE").c_str()) == 0; },
     true, "it is one of the inputs", nullptr},
    {"ALinkToTheInput",
     [](const TempDir& d, const Writer& w) { return ::symlink(w.input, (d / "OUT.EXE").c_str()) == 0; }, true,
     "it is one of the inputs", nullptr},
    {"AFolder", [](const TempDir& d, const Writer&) { return ::mkdir((d / "OUT.EXE").c_str(), 0755) == 0; }, true,
     "it is a folder", nullptr},
    // A user's files carrying the names temporaries had or have.
    {"BesideFilesNamedLikeTemporaries",
     [](const TempDir& d, const Writer&) {
         e2e::write_file(d / "OUT.EXE.tallyset-part", "mine");
         e2e::write_file(d / ".OUT.EXE.tallyset-part", "mine too");
         return true;
     },
     false, "", nullptr},
};

struct OutputCase {
    std::string name;
    const Writer* writer;
    const Target* target;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

std::vector<OutputCase> output_cases() {
    std::vector<OutputCase> out;
    for (const Writer& w : writers)
        for (const Target& t : targets) out.push_back({std::string(w.name) + "Onto" + t.name, &w, &t});
    return out;
}

class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, KeepsWhatTheNameIsAndLosesNothing) {
    NEED_TOOL();
    const Writer& w = *GetParam().writer;
    const Target& t = *GetParam().target;
    TempDir dir;
    lay_inputs(dir);
    ASSERT_EQ(tallyset({"encode", "-m", "11", "-o", "a.m11", "a.txt"}, dir.path()).code, 0);
    if (!t.lay(dir, w)) GTEST_SKIP() << "cannot lay out " << t.name << " here (mknod needs root)";
    const std::string input_before = e2e::read_file(dir / w.input);
    const std::set<std::string> before = names_in(dir.path());
    const std::string output = t.output == nullptr ? "OUT.EXE" : w.input;
    const std::string expected = t.refused ? "" : reference(w, output);

    // A FIFO needs its reader, which takes what the writer sends. A writer
    // end of the test's own keeps the reader from seeing an end before the
    // command has written, and is closed once the command is gone, so the
    // reader ends even when the command never opened the FIFO.
    std::string read_from_fifo;
    std::thread reader;
    struct stat st {};
    const bool fifo = ::stat((dir / output).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    int read_end = -1, held_writer = -1;
    if (fifo) {
        read_end = ::open((dir / output).c_str(), O_RDONLY | O_NONBLOCK);
        held_writer = ::open((dir / output).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(read_end, 0);
        ASSERT_GE(held_writer, 0);
        reader = std::thread([&] {
            for (;;) {
                pollfd p{read_end, POLLIN, 0};
                (void)::poll(&p, 1, 100);
                char buffer[4096];
                const ssize_t n = ::read(read_end, buffer, sizeof buffer);
                if (n == 0) break;
                if (n > 0) read_from_fifo.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    const e2e::Outcome o = tallyset(w.args(output), dir.path());
    if (fifo) {
        ::close(held_writer);
        reader.join();
        ::close(read_end);
    }

    EXPECT_EQ(e2e::read_file(dir / w.input), input_before) << "the input changed";
    EXPECT_EQ(names_in(dir.path()), before.count(output) ? before : [&] {
        auto s = before;
        s.insert(output);
        return s;
    }()) << "files were left behind or lost";
    if (t.refused) {
        EXPECT_EQ(o.code, 1);
        const std::string command = w.args("")[0];
        if (w.names_the_input && std::string(t.why) == "it is one of the inputs")
            EXPECT_EQ(o.err, "tallyset " + command + ": the archive " + output + " is one of the files to pack (" +
                                 w.input + ")\n");
        else
            EXPECT_EQ(o.err, "tallyset " + command + ": cannot write " + output + ": " + t.why + "\n");
        return;
    }
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(::lstat((dir / output).c_str(), &st), 0);
    const std::string name = t.name;
    if (name == "CharacterDevice") {
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
    } else if (name == "Fifo") {
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        EXPECT_EQ(read_from_fifo, expected);
    } else if (name == "LinkToAFile" || name == "DanglingLink") {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_EQ(e2e::read_file(dir / (name == "LinkToAFile" ? "real.bin" : "sub/new.bin")), expected);
    } else {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, w.mode);
        EXPECT_EQ(e2e::read_file(dir / output), expected);
    }
    if (name == "BesideFilesNamedLikeTemporaries") {
        EXPECT_EQ(e2e::read_file(dir / "OUT.EXE.tallyset-part"), "mine");
        EXPECT_EQ(e2e::read_file(dir / ".OUT.EXE.tallyset-part"), "mine too");
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, Output, ::testing::ValuesIn(output_cases()), test_support::CaseName());

// Two commands writing one archive at once once left B's archive followed
// by megabytes of A's, which list and test called sound. Each round must
// leave exactly one of the two archives.
TEST(Output, TwoWritersOfOneNameLeaveOneWholeArchive) {
    NEED_TOOL();
    TempDir dir;
    // Of one size, so that both reach their writing at about the same time.
    // Stored: the race is in how the archive is written, not in how it is
    // packed, and compressing 16 MB ten times took minutes under the
    // sanitizers.
    e2e::write_file(dir / "a.txt", text_of(8000000, 2));
    e2e::write_file(dir / "b.txt", text_of(8000000, 3));
    ASSERT_EQ(tallyset({"pack", "-m", "2", "-o", "A.ARC", "a.txt"}, dir.path()).code, 0);
    ASSERT_EQ(tallyset({"pack", "-m", "2", "-o", "B.ARC", "b.txt"}, dir.path()).code, 0);
    const std::string a = e2e::read_file(dir / "A.ARC"), b = e2e::read_file(dir / "B.ARC");
    for (int round = 0; round < 10; ++round) {
        e2e::Outcome first, second;
        std::thread one([&] { first = tallyset({"pack", "-m", "2", "-o", "OUT.ARC", "a.txt"}, dir.path()); });
        std::thread two([&] { second = tallyset({"pack", "-m", "2", "-o", "OUT.ARC", "b.txt"}, dir.path()); });
        one.join();
        two.join();
        EXPECT_EQ(first.code, 0) << first.err;
        EXPECT_EQ(second.code, 0) << second.err;
        const std::string out = e2e::read_file(dir / "OUT.ARC");
        EXPECT_TRUE(out == a || out == b) << "round " << round << ": a mixture of " << out.size() << " bytes";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.txt", "b.txt", "A.ARC", "B.ARC", "OUT.ARC"}));
    }
}

// Standard output is an output too: it may not be one of the inputs.
TEST(Output, StandardOutputOntoTheInputIsRefused) {
    NEED_TOOL();
    TempDir dir;
    lay_inputs(dir);
    ASSERT_EQ(tallyset({"encode", "-m", "11", "-o", "a.m11", "a.txt"}, dir.path()).code, 0);
    const std::string before = e2e::read_file(dir / "a.m11");
    const tool_test::Run how;
    // Appended to, so that the shell does not empty it first.
    const e2e::Outcome o = e2e::run({"/bin/sh", "-c", "exec \"$@\" >>\"$0\"", dir / "a.m11", tool_test::tool(),
                                     "decode", "-m", "11", "a.m11"},
                                    dir.path(), how.env, "");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "tallyset decode: cannot write to standard output: it is one of the inputs\n");
    EXPECT_EQ(e2e::read_file(dir / "a.m11"), before);
}

}  // namespace
