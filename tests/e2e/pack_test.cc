// `tallyset pack` pointed at a product folder: the self-extracting file made
// from its archive restores the tree under /P byte for byte; names are
// renamed and listed on request; refusals and usage errors say what is
// wrong in one line, with exit status 1 and 2, and leave nothing behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/tmux_pane.h"

namespace {

// The folder check comes first, so the path handed to access() is not built on an empty build
// folder. If one of the three conditions fails the tests skip, so a run without the programs shows
// skips and not failures.
bool have_programs() {
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

std::string tool() { return e2e::build_dir() + "/tallyset"; }

// The standard fixes the sequence of mt19937, so one seed gives the same bytes on any host. The
// low byte of each output is kept, which leaves no pattern for a compressor to use.
std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Six words drawn over and over give text with many repeats, the opposite of noise(), so an entry
// made from it must come out compressed.
std::string prose(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* w[] = {"ledger ", "entry ", "total ", "\r\n", "account ", "balance "};
    std::string s;
    while (s.size() < n) s += w[rng() % 6];
    // The loop stops at or past n, at most 7 bytes over with an 8-byte word such as "account ", so
    // the end is cut to make the size exact.
    s.resize(n);
    return s;
}

// PROD/ READ.ME  SETUP.DAT(random)  DOCS/GUIDE.TXT  DOCS/EMPTY.TXT  DATA/ZEROS.BIN
void make_product(const e2e::TempDir& work) {
    // mkdir makes one level at a time, so PROD has to come before the folders inside it.
    for (const char* d : {"PROD", "PROD/DOCS", "PROD/DATA"}) ::mkdir((work / d).c_str(), 0755);
    e2e::write_file(work / "PROD/READ.ME", "Read me first.\r\n");
    e2e::write_file(work / "PROD/SETUP.DAT", noise(30000, 1));
    e2e::write_file(work / "PROD/DOCS/GUIDE.TXT", prose(200000, 2));
    e2e::write_file(work / "PROD/DOCS/EMPTY.TXT", "");
    e2e::write_file(work / "PROD/DATA/ZEROS.BIN", std::string(100000, '\0'));
}

TEST(Pack, ProductFolderRestoredByTheSelfExtractor) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    e2e::TempDir work, out;
    make_product(work);
    // The input is named relative to the working folder. The final comparison is against the
    // inside of PROD, so the stored paths must start below that folder: DOCS, not PROD/DOCS.
    const e2e::Outcome packed = e2e::run({tool(), "pack", "-o", work / "P.ARC", "--paths", "PROD"}, work.path(), {}, "");
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.err, "");
    ASSERT_EQ(e2e::run({tool(), "sfx", work / "P.ARC", "-o", work / "P.EXE"}, work.path(), {}, "").code, 0);
    const e2e::Outcome listed = e2e::run({tool(), "list", work / "P.EXE"}, work.path(), {}, "");
    // Stored where nothing gains, compressed where something does.
    EXPECT_NE(listed.out.find("SETUP.DAT         2"), std::string::npos) << listed.out;
    // Both searches depend on the column spacing of the listing, here nine blanks between the name
    // and method 2. A change of layout has to be carried into both strings.
    EXPECT_EQ(listed.out.find("ZEROS.BIN         2"), std::string::npos) << listed.out;
    // Drive C: is mapped to a second, empty folder, so what is found there afterwards was written
    // by the extractor and cannot be left over from make_product().
    const e2e::Outcome ran = e2e::run({work / "P.EXE", "/P"}, out.path(), {"TALLYSET_DRIVES=C=" + out.path()}, "");
    EXPECT_EQ(ran.code, 0) << ran.out;
    EXPECT_EQ(e2e::files_below(out.path()), e2e::files_below(work / "PROD"));
}

TEST(Pack, RenamedNamesListed) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    e2e::TempDir work;
    ::mkdir((work / "p").c_str(), 0755);
    e2e::write_file(work / "p/Read Me First.txt", "a");
    e2e::write_file(work / "p/setup.dat", "b");
    // The same folder is tried without --rename first. It must be refused for the long name, while
    // setup.dat, merely lower case, draws no complaint.
    const e2e::Outcome refused = e2e::run({tool(), "pack", "-o", work / "A.ARC", "p"}, work.path(), {}, "");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "tallyset pack: p/Read Me First.txt: 'Read Me First.txt' is not a DOS 8.3 name (--rename gives it "
              "one)\n");
    const e2e::Outcome packed = e2e::run({tool(), "pack", "-o", work / "A.ARC", "--rename", "p"}, work.path(), {}, "");
    EXPECT_EQ(packed.code, 0) << packed.err;
    // The blanks go, the rest is put in upper case and the base is cut to eight letters: "Read Me
    // First" becomes READMEFIRST, then READMEFI. A change of case alone is not listed, so
    // setup.dat has no line here.
    EXPECT_EQ(packed.out, "renamed p/Read Me First.txt -> READMEFI.TXT\n");
}

TEST(Pack, OnATerminalEachEntryThenTheTotal) {
    // The progress line is drawn over and cleared; what stays is one row per
    // entry (name, sizes, ratio, method) and the total.
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    // A missing tmux fails the test where missing programs skip it, so the terminal output cannot
    // go untested unnoticed.
    ASSERT_TRUE(test_support::tmux_installed()) << "tmux is missing (scripts/setup installs it)";
    e2e::TempDir work;
    make_product(work);
    test_support::TmuxPane pane("pack");
    // The echoed status gives wait_for() a text that appears only once pack has ended, and the
    // sleep keeps the pane open while its rows are read.
    ASSERT_TRUE(pane.start("cd " + test_support::shell_quote(work.path()) + " && " +
                           test_support::shell_quote(tool()) + " pack -o P.ARC --paths PROD; echo status $?; sleep 60"));
    const int end = pane.wait_for("status 0");
    // Five entry rows are 0 to 4 and the total is row 5, so the status must stand on row 6. A
    // progress line left on screen would push it down. This check also guards the row indexes used
    // below.
    ASSERT_EQ(end, 6) << pane.text();
    const std::vector<std::string> rows = pane.capture();
    struct Row {
        const char* name;
        const char* unpacked;
        bool stored;  // nothing gains; else method 10 or 11
    };
    // Files directly in the folder come first, then the subfolders in name order. The empty file
    // counts as stored.
    const Row expected[] = {{"READ.ME", "16", true},
                            {"SETUP.DAT", "30000", true},
                            {"DATA\\ZEROS.BIN", "100000", false},
                            {"DOCS\\EMPTY.TXT", "0", true},
                            {"DOCS\\GUIDE.TXT", "200000", false}};
    for (int i = 0; i < 5; ++i) {
        const std::string& r = rows[static_cast<size_t>(i)];
        const Row& e = expected[i];
        // rfind with position 0 can match only at the start of the row, so this tests for a
        // prefix.
        EXPECT_EQ(r.rfind(std::string(e.name) + " ", 0), 0u) << pane.text();
        EXPECT_NE(r.find(" " + std::string(e.unpacked) + " -> "), std::string::npos) << pane.text();
        // The method is the last word of the row. Without a blank, npos + 1 wraps to 0 and the
        // whole row is compared, which then fails.
        const std::string method = r.substr(r.rfind(' ') + 1);
        if (e.stored) {
            EXPECT_EQ(method, "2") << r;
        } else {
            EXPECT_TRUE(method == "10" || method == "11") << r;
        }
    }
    // The sizes add up to 16 + 30000 + 100000 + 0 + 200000 = 330016 bytes, shown as 0.3 MB.
    EXPECT_EQ(rows[5].rfind("5 files, 0.3 MB packed into ", 0), 0u) << pane.text();
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after "pack"; {W} is the work folder
    int code;
    std::string err;  // the first line of standard error
};

// Code 2 stands for a command line that is wrong in itself, code 1 for trouble with the files it
// names. The /proc file reports size 0 but yields text when read, so it looks changed on every run
// without a second process writing to it.
const Refusal refusals[] = {
    {"no_output", {"PROD"}, 2, "tallyset pack: no archive named (-o ARCHIVE)"},
    {"output_without_name", {"PROD", "-o"}, 2, "tallyset pack: option '-o' needs a file name"},
    {"no_inputs", {"-o", "A.ARC"}, 2, "tallyset pack: no files to pack"},
    {"unknown_method", {"-m", "12", "-o", "A.ARC", "PROD"}, 2, "tallyset pack: method '12': give best, 2, 10 or 11"},
    {"method_with_trailing_letters", {"-m", "10x", "-o", "A.ARC", "PROD"}, 2,
     "tallyset pack: method '10x': give best, 2, 10 or 11"},
    {"level_zero", {"-0", "-o", "A.ARC", "PROD"}, 2, "tallyset pack: unknown option '-0'"},
    {"threads_not_a_number", {"-j", "many", "-o", "A.ARC", "PROD"}, 2,
     "tallyset pack: -j takes a number of threads, 1 to 1024"},
    {"output_is_an_input", {"-o", "PROD/READ.ME", "PROD"}, 1,
     "tallyset pack: the archive PROD/READ.ME is one of the files to pack (PROD/READ.ME)"},
    {"missing_input", {"-o", "A.ARC", "PROD", "NONE"}, 1, "tallyset pack: NONE: No such file or directory"},
    {"empty_folder", {"-o", "A.ARC", "EMPTY"}, 1, "tallyset pack: no files in EMPTY"},
    {"comment_with_a_nul", {"-o", "A.ARC", "--comment", "NUL.TXT", "PROD"}, 1,
     "tallyset pack: NUL.TXT: a comment cannot hold a NUL byte"},
    {"file_changing_while_read", {"-o", "A.ARC", "/proc/self/stat"}, 1,
     "tallyset pack: /proc/self/stat: changed while it was read (0 bytes when listed)"},
};

// GoogleTest finds this through the namespace of Refusal and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PackRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PackRefusals, OneLineAndNothingLeftBehind) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    const Refusal& r = GetParam();
    e2e::TempDir work;
    make_product(work);
    ::mkdir((work / "EMPTY").c_str(), 0755);
    // The length is given because a plain literal would end at the NUL: 5 + 1 + 5 = 11 bytes.
    e2e::write_file(work / "NUL.TXT", std::string("Hello\0there", 11));
    // Taken after all the inputs exist, so a later difference can only come from pack: a new
    // archive, a leftover temporary file, or READ.ME overwritten in the case that names it as
    // output.
    const auto before = e2e::files_below(work.path());
    std::vector<std::string> argv = {tool(), "pack"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const e2e::Outcome o = e2e::run(argv, work.path(), {}, "");
    EXPECT_EQ(o.code, r.code);
    // Only the first line is compared. If there is no newline, find() gives npos and substr()
    // takes the whole text.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), r.err);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(e2e::files_below(work.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Pack, PackRefusals, ::testing::ValuesIn(refusals),
                         test_support::CaseName());

}  // namespace
