// DOS paths over host folders: the canonical form, lookup without regard to
// case, aliases for host names DOS cannot spell, and the sandbox: nothing
// outside a drive's folder is reachable, through ".." or a symbolic link.
#include <sys/stat.h>

#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

DosState state_at(uint8_t drive, const char* directory) {
    DosState s{};
    for (auto& d : s.current_directory) d[0] = '\\';
    s.current_drive = drive;
    strcpy(s.current_directory[drive], directory);
    return s;
}

struct CanonicalCase {
    const char* name;
    const char* path;
    const char* current_directory;  // of C:, the current drive
    const char* expected;           // canonical text, or "" for an error
    uint16_t error;
};

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, TakesPathsApartAsDosDoes) {
    const CanonicalCase& k = GetParam();
    TempDir c, d;
    DriveMap drives;
    ASSERT_TRUE(drives.map(2, c.path()));
    ASSERT_TRUE(drives.map(3, d.path()));
    DosState state = state_at(2, k.current_directory);
    strcpy(state.current_directory[3], "\\WORK");
    const CanonicalPath p = drives.canonical(k.path, state);
    EXPECT_EQ(p.error, k.error);
    if (k.error == 0) {
        EXPECT_EQ(p.text(), k.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Canonical,
    ::testing::Values(
        CanonicalCase{"lower_case", "c:\\dir\\file.ext", "\\", "C:\\DIR\\FILE.EXT", 0},
        CanonicalCase{"forward_slashes", "C:/dir/file.ext", "\\", "C:\\DIR\\FILE.EXT", 0},
        CanonicalCase{"mixed_separators", "C:\\dir/sub\\f", "\\", "C:\\DIR\\SUB\\F", 0},
        CanonicalCase{"relative", "file.ext", "\\SUB", "C:\\SUB\\FILE.EXT", 0},
        CanonicalCase{"rooted_without_drive", "\\x", "\\SUB", "C:\\X", 0},
        CanonicalCase{"parent", "..\\x", "\\SUB", "C:\\X", 0},
        CanonicalCase{"dot", "C:\\a\\.\\b", "\\", "C:\\A\\B", 0},
        CanonicalCase{"parent_inside", "C:\\a\\b\\..\\c", "\\", "C:\\A\\C", 0},
        CanonicalCase{"parent_above_root", "C:\\..", "\\", "", 3},
        CanonicalCase{"parent_above_root_relative", "..\\..\\x", "\\SUB", "", 3},
        CanonicalCase{"parent_of_root_from_root", "..", "\\", "", 3},
        CanonicalCase{"cut_to_eight_three", "longfilename.text", "\\", "C:\\LONGFILE.TEX", 0},
        CanonicalCase{"trailing_dot", "C:\\NAME.", "\\", "C:\\NAME", 0},
        CanonicalCase{"trailing_separator", "C:\\a\\", "\\", "C:\\A", 0},
        CanonicalCase{"root", "C:\\", "\\SUB", "C:\\", 0},
        CanonicalCase{"drive_alone", "C:", "\\SUB", "C:\\SUB", 0},
        CanonicalCase{"other_drive_relative", "d:x", "\\SUB", "D:\\WORK\\X", 0},
        CanonicalCase{"empty_element", "C:\\a\\\\b", "\\", "", 3},
        CanonicalCase{"bad_character", "C:\\a+b", "\\", "", 3},
        CanonicalCase{"two_dots_in_name", "C:\\a.b.c", "\\", "", 3},
        CanonicalCase{"wildcard", "C:\\*.txt", "\\", "", 3},
        CanonicalCase{"unmapped_drive", "Q:\\x", "\\", "", 15},
        CanonicalCase{"not_a_letter", "1:\\x", "\\", "", 15}),
    test_support::CaseName());

class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(drives.map(2, c.path()));
        state = state_at(2, "\\");
    }
    ResolvedPath resolve(const char* path) { return drives.resolve(path, state); }

    TempDir c;
    TempDir outside;
    DriveMap drives;
    DosState state;
};

TEST_F(Resolve, FindsNamesWithoutRegardToCase) {
    c.write("Docs/ReadMe.txt", "x");
    for (const char* path : {"C:\\DOCS\\README.TXT", "c:/docs/readme.txt", "\\Docs\\readME.Txt"}) {
        const ResolvedPath r = resolve(path);
        ASSERT_EQ(r.error, 0) << path;
        EXPECT_TRUE(r.exists) << path;
        EXPECT_FALSE(r.is_directory);
        EXPECT_EQ(r.host_path, c / "Docs/ReadMe.txt");
        EXPECT_EQ(r.dos_path, "C:\\DOCS\\README.TXT");
    }
}

TEST_F(Resolve, NewNamesAreUpperCaseInTheFolderFound) {
    c.mkdir("docs");
    const ResolvedPath r = resolve("C:\\docs\\new.txt");
    ASSERT_EQ(r.error, 0);
    EXPECT_FALSE(r.exists);
    EXPECT_EQ(r.host_path, c / "docs/NEW.TXT");
    EXPECT_EQ(resolve("C:\\missing\\new.txt").error, 3);
    c.write("plain", "");
    EXPECT_EQ(resolve("C:\\plain\\x").error, 3) << "a file is no directory";
}

TEST_F(Resolve, NamesDifferingInCaseGetOneDosNameEach) {
    c.write("readme.txt", "lower");
    c.write("README.TXT", "upper");
    c.write("abc", "first");
    c.write("Abc", "second");
    const ResolvedPath r = resolve("C:\\README.TXT");
    EXPECT_EQ(r.host_path, c / "README.TXT") << "the upper-case host name wins";
    EXPECT_EQ(resolve("C:\\README~1.TXT").host_path, c / "readme.txt");
    EXPECT_EQ(resolve("C:\\ABC").host_path, c / "Abc") << "else the byte-wise smallest";
    EXPECT_EQ(resolve("C:\\ABC~1").host_path, c / "abc");
}

TEST_F(Resolve, LongHostNamesGetAliases) {
    c.write("longfilename.text", "");
    c.write("longfile.tex", "");
    c.write("long file name.text", "");
    c.write(".profile", "");
    c.write("caf\xc3\xa9.txt", "");  // "café.txt": é is 82h in code page 437
    std::vector<DirEntry> list;
    ASSERT_EQ(drives.list("C:\\", "*.*", 0, state, list), 0);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name + "=" + e.host_name);
    EXPECT_EQ(names, (std::vector<std::string>{"CAF\x82.TXT=caf\xc3\xa9.txt", "LONGFILE.TEX=longfile.tex",
                                               "LONGFI~1.TEX=long file name.text",
                                               "LONGFI~2.TEX=longfilename.text", "PROFIL~1=.profile"}));
    EXPECT_EQ(resolve("C:\\LONGFILENAME.TEXT").host_path, c / "longfile.tex")
        << "DOS cuts the name it is given, it does not match the long one";
    EXPECT_EQ(drives.resolve("C:\\CAF\x82.TXT", state).host_path, c / "caf\xc3\xa9.txt");
    const ResolvedPath made = resolve("C:\\\x90T\x82");
    EXPECT_EQ(made.host_path, c / "\xc3\x89T\xc3\xa9") << "a new name is made in UTF-8 through the glyphs";
}

TEST_F(Resolve, DotDotNeverLeavesTheDrive) {
    c.mkdir("sub");
    outside.write("secret", "s");
    DriveMap inner;
    ASSERT_TRUE(inner.map(2, c / "sub"));
    DosState s = state_at(2, "\\");
    EXPECT_EQ(inner.resolve("C:\\..\\secret", s).error, 3);
    EXPECT_EQ(inner.resolve("..", s).error, 3);
    EXPECT_EQ(inner.resolve("C:\\x\\..\\..\\secret", s).error, 3);
}

TEST_F(Resolve, SymbolicLinksLeadingOutAreInvisible) {
    outside.write("secret.txt", "s");
    outside.mkdir("dir");
    c.mkdir("real");
    c.write("real/file.txt", "in");
    ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (c / "SECRET.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "dir").c_str(), (c / "OUT").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (c / "real/UP").c_str()), 0);
    ASSERT_EQ(::symlink("../..", (c / "real/DOTS").c_str()), 0);
    ASSERT_EQ(::symlink((c / "real").c_str(), (c / "INSIDE").c_str()), 0);
    ASSERT_EQ(::symlink((c / "nowhere").c_str(), (c / "DANGLE").c_str()), 0);
    ASSERT_EQ(::symlink("LOOP", (c / "LOOP").c_str()), 0);

    EXPECT_FALSE(resolve("C:\\SECRET.TXT").exists);
    EXPECT_EQ(resolve("C:\\OUT\\X").error, 3);
    EXPECT_EQ(resolve("C:\\REAL\\UP\\SECRET.TXT").error, 3);
    EXPECT_EQ(resolve("C:\\REAL\\DOTS\\X").error, 3);
    EXPECT_FALSE(resolve("C:\\DANGLE").exists);
    EXPECT_FALSE(resolve("C:\\LOOP").exists);
    // A link inside the drive stands for its target.
    const ResolvedPath in = resolve("C:\\INSIDE\\FILE.TXT");
    ASSERT_EQ(in.error, 0);
    EXPECT_TRUE(in.exists);
    EXPECT_EQ(in.host_path, c / "real/file.txt") << "host paths hold no links";

    std::vector<DirEntry> list;
    ASSERT_EQ(drives.list("C:\\", "*.*", attr_directory, state, list), 0);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"INSIDE", "REAL"}));
}

TEST_F(Resolve, OnlyFilesAndDirectoriesAreSeen) {
    ASSERT_EQ(::mkfifo((c / "PIPE").c_str(), 0644), 0);
    EXPECT_FALSE(resolve("C:\\PIPE").exists);
}

TEST_F(Resolve, HostPathsTurnIntoDosPaths) {
    c.mkdir("Sub Dir/deeper");
    c.write("Sub Dir/deeper/prog.exe", "");
    DriveMap two = drives;
    ASSERT_TRUE(two.map(0, c / "Sub Dir"));
    EXPECT_EQ(drives.dos_path_of(c / "Sub Dir/deeper/prog.exe"), "C:\\SUBDIR~1\\DEEPER\\PROG.EXE");
    EXPECT_EQ(two.dos_path_of(c / "Sub Dir/deeper/prog.exe"), "A:\\DEEPER\\PROG.EXE")
        << "the drive with the longest folder wins";
    EXPECT_EQ(drives.dos_path_of(c.path()), "C:\\");
    EXPECT_FALSE(drives.dos_path_of(outside.path()));
}

TEST(DriveSetting, ReadsLettersAndFoldersAndSaysWhatFailed) {
    TempDir a, c;
    DriveMap drives;
    EXPECT_EQ(drives.parse_setting("a=" + a.path() + ";C=" + c.path()), "");
    EXPECT_EQ(drives.root(0), a.path());
    EXPECT_EQ(drives.root(2), c.path());
    EXPECT_EQ(drives.setting(), "A=" + a.path() + ";C=" + c.path());
    EXPECT_EQ(drives.first_free_drive(), 1);
    DriveMap bad;
    EXPECT_NE(bad.parse_setting("B=" + a.path() + "/missing;x"), "");
    EXPECT_FALSE(bad.mapped(1));
}

struct MatchCase {
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(DosNameMatches, ReadsPatternsAsAFileControlBlock) {
    const MatchCase cases[] = {
        {"FILE.TXT", "*.*", true},     {"FILE", "*.*", true},       {"FILE.TXT", "*", false},
        {"FILE", "*", true},           {"FILE.TXT", "F*.T?T", true}, {"FILE.TXT", "FILE.T", false},
        {"AB.C", "A?.C", true},        {"A.C", "A?.C", true},        {"ABC.C", "A?.C", false},
        {"FILE.TXT", "file.txt", true}, {"README", "*.", true},      {"README.1", "*.", false},
    };
    for (const auto& k : cases) EXPECT_EQ(dos_name_matches(k.name, k.pattern), k.matches) << k.name << " ~ " << k.pattern;
}

}  // namespace
}  // namespace host_test
