// DOS paths over host folders: the canonical form, lookup without regard to
// case, aliases for host names DOS cannot spell, and the sandbox: nothing
// outside a drive's folder is reachable, through ".." or a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

// Drives count from 0 for A:, so 2 is C:. Each drive has a current directory of its own, so all of
// them start at the root before the chosen one is replaced. The text must fit the drive's array
// with its ending zero, since strcpy does not check.
DosState state_at(uint8_t drive, const char* directory) {
    DosState s{};
    // Just the first character is written; the zero that ends the text is there from the empty
    // braces above.
    for (auto& d : s.current_directory) d[0] = '\\';
    s.current_drive = drive;
    strcpy(s.current_directory[drive], directory);
    return s;
}

// One path and what it must turn into. The expected text is compared only when error is 0, so the
// failing rows leave it empty. The errors are DOS codes: 3 for a path not found, 15 for an invalid
// drive.
struct CanonicalCase {
    const char* name;
    const char* path;
    const char* current_directory;  // of C:, the current drive
    const char* expected;           // canonical text, or "" for an error
    uint16_t error;
};

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

// Two drives are mapped so that a path naming a drive other than the current one can be told from
// a path on the current one.
TEST_P(Canonical, TakesPathsApartAsDosDoes) {
    const CanonicalCase& k = GetParam();
    TempDir c, d;
    DriveMap drives;
    ASSERT_TRUE(drives.map(2, c.path()));
    ASSERT_TRUE(drives.map(3, d.path()));
    DosState state = state_at(2, k.current_directory);
    // D: stands in \WORK while C: is current, so "d:x" has to give D:\WORK\X. Taking the directory
    // of the current drive by mistake would give another text.
    strcpy(state.current_directory[3], "\\WORK");
    const CanonicalPath p = drives.canonical(k.path, state);
    EXPECT_EQ(p.error, k.error);
    if (k.error == 0) {
        EXPECT_EQ(p.text(), k.expected);
    }
}

// Going above the root is an error and does not stop at the root: from \SUB, "..\..\x" reaches the
// root with the first step and fails with 3 on the second. A long name is cut, not refused:
// "longfilename.text" keeps eight and three characters and becomes LONGFILE.TEX. A second dot, an
// empty element or a wildcard gives 3.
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

// Drive C: over one temporary folder, with a second folder that no drive maps, as the target for
// links that lead out. The tests fill the folders themselves.
class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps googletest from running the test body, so the tests can take
        // the drive as mapped.
        ASSERT_TRUE(drives.map(2, c.path()));
        state = state_at(2, "\\");
    }
    // Uses the fixture's state, so a relative path starts at the root of C:.
    ResolvedPath resolve(const char* path) { return drives.resolve(path, state); }

    TempDir c;
    TempDir outside;
    DriveMap drives;
    DosState state;
};

// The same file is asked for in three spellings, the last without a drive. The host path must keep
// the case found on disk, while the DOS path comes out in upper case whatever was typed.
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

// A missing last element is no error, because a caller may be about to create it: exists is false
// and the host path says where it would go. A missing folder before the last element gives 3. The
// folder keeps its host spelling, "docs", and just the new name is raised to upper case.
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

// Two host names that fold to one DOS name must both stay reachable, so one holds the plain name
// and the other gets a numbered alias.
TEST_F(Resolve, NamesDifferingInCaseGetOneDosNameEach) {
    c.write("readme.txt", "lower");
    c.write("README.TXT", "upper");
    c.write("abc", "first");
    c.write("Abc", "second");
    const ResolvedPath r = resolve("C:\\README.TXT");
    EXPECT_EQ(r.host_path, c / "README.TXT") << "the upper-case host name wins";
    EXPECT_EQ(resolve("C:\\README~1.TXT").host_path, c / "readme.txt");
    // Neither name is all upper case here, so the bytes decide: "A" is 41h and "a" is 61h, which
    // puts "Abc" first. It holds ABC, and "abc" is left with ABC~1.
    EXPECT_EQ(resolve("C:\\ABC").host_path, c / "Abc") << "else the byte-wise smallest";
    EXPECT_EQ(resolve("C:\\ABC~1").host_path, c / "abc");
}

// Names that are too long, hold spaces or start with a dot get a shortened form with a number. A
// name that fits, like longfile.tex, keeps its own.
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
    // The list is in the order of the DOS names, which is why .profile comes last as PROFIL~1.
    // Both long names shorten to LONGFI; the space (20h) in "long file name.text" sorts before the
    // "f" (66h) of "longfilename.text", so it gets number 1.
    EXPECT_EQ(names, (std::vector<std::string>{"CAF\x82.TXT=caf\xc3\xa9.txt", "LONGFILE.TEX=longfile.tex",
                                               "LONGFI~1.TEX=long file name.text",
                                               "LONGFI~2.TEX=longfilename.text", "PROFIL~1=.profile"}));
    EXPECT_EQ(resolve("C:\\LONGFILENAME.TEXT").host_path, c / "longfile.tex")
        << "DOS cuts the name it is given, it does not match the long one";
    EXPECT_EQ(drives.resolve("C:\\CAF\x82.TXT", state).host_path, c / "caf\xc3\xa9.txt");
    // In code page 437, 90h is É and 82h is é. Each becomes two bytes of UTF-8, and the é stays
    // small: raising to upper case leaves it alone here.
    const ResolvedPath made = resolve("C:\\\x90T\x82");
    EXPECT_EQ(made.host_path, c / "\xc3\x89T\xc3\xa9") << "a new name is made in UTF-8 through the glyphs";
}

// The drive's root is the folder "sub", so on the host there is a real parent to climb into. The
// path must fail on its text, before the host gets to follow a "..".
TEST_F(Resolve, DotDotNeverLeavesTheDrive) {
    c.mkdir("sub");
    outside.write("secret", "s");
    DriveMap inner;
    ASSERT_TRUE(inner.map(2, c / "sub"));
    DosState s = state_at(2, "\\");
    EXPECT_EQ(inner.resolve("C:\\..\\secret", s).error, 3);
    EXPECT_EQ(inner.resolve("..", s).error, 3);
    // The depth goes to 1 with "x", back to 0, then above the root, which gives 3. An element that
    // is later taken back does not buy an extra step up.
    EXPECT_EQ(inner.resolve("C:\\x\\..\\..\\secret", s).error, 3);
}

// Links of several kinds: out to a file, out to a folder, out by a relative path, to a place
// inside the drive, to nothing, and to itself.
TEST_F(Resolve, SymbolicLinksLeadingOutAreInvisible) {
    outside.write("secret.txt", "s");
    outside.mkdir("dir");
    c.mkdir("real");
    c.write("real/file.txt", "in");
    ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (c / "SECRET.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "dir").c_str(), (c / "OUT").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (c / "real/UP").c_str()), 0);
    // Read from the folder "real", the first ".." is the drive's root and the second is its
    // parent, so this relative link leaves the drive by one level.
    ASSERT_EQ(::symlink("../..", (c / "real/DOTS").c_str()), 0);
    ASSERT_EQ(::symlink((c / "real").c_str(), (c / "INSIDE").c_str()), 0);
    ASSERT_EQ(::symlink((c / "nowhere").c_str(), (c / "DANGLE").c_str()), 0);
    // A link to itself has no end. The lookup must give up on it and report a name that does not
    // exist.
    ASSERT_EQ(::symlink("LOOP", (c / "LOOP").c_str()), 0);

    // As the last element, a link that leads out looks like a name that is not there. As a folder
    // on the way, in the lines below, it gives error 3, just as a missing folder does.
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
    // Asking for directories adds them to the plain files, so SECRET.TXT is absent because it is
    // hidden and not because files were left out. INSIDE is listed as its target would be, a
    // folder.
    EXPECT_EQ(names, (std::vector<std::string>{"INSIDE", "REAL"}));
}

// A named pipe is neither a file nor a folder. Opening one can block until the other end is
// opened, so a program must not come across it.
TEST_F(Resolve, OnlyFilesAndDirectoriesAreSeen) {
    ASSERT_EQ(::mkfifo((c / "PIPE").c_str(), 0644), 0);
    EXPECT_FALSE(resolve("C:\\PIPE").exists);
}

// A folder's DOS view is read once and then kept: after each change, made
// from outside or through the DOS layer, it must give what a first reading
// of the folder gives.
struct ChangeCase {
    // The folder starts with A.TXT, longname1.txt and SUB holding B.TXT; each case adds to that
    // and then changes it.
    const char* name;
    // Runs before the DOS layer first reads the folder. It may be null when the common files are
    // enough.
    std::function<void(const TempDir&)> before;
    // Runs once the view is kept. It gets both the folder and the DOS layer, so a change can come
    // from outside or through DOS calls.
    std::function<void(const TempDir&, HostServices&)> change;
    // Guards against a change that did nothing, or that both readings missed: those two would
    // still agree with each other.
    const char* shows;  // a line or part of one that the view holds after the change
};

// Every entry of C:\ and of C:\SUB as "NAME=host name" (with "/" for a
// folder; "!" when the name looked up leads to no host path of that name,
// as a link's leads to its target), and what four names lead to.
std::string dos_view(HostServices& dos, const DosState& state) {
    std::string out;
    for (const char* folder : {"C:\\*.*", "C:\\SUB\\*.*"}) {
        std::vector<DirEntry> list;
        // The result code stands before the names, so a search that fails also shows as a
        // difference between two views.
        out += std::to_string(dos.drives().find(folder, attr_directory, state, list)) + ":";
        for (const auto& e : list) {
            out += " " + e.name + "=" + e.host_name + ((e.attributes & attr_directory) ? "/" : "");
            // These two are in the listing but lead to a folder under another name, so comparing
            // the last part of the path would mark them wrongly.
            if (e.name == "." || e.name == "..") continue;
            // Takes the three characters of "*.*" off the pattern: "C:\SUB\*.*" and B.TXT give
            // "C:\SUB\B.TXT".
            const std::string path = std::string(folder, ::strlen(folder) - 3) + e.name;
            const ResolvedPath r = dos.resolve_path(path);
            const size_t slash = r.host_path.rfind('/');
            // With no slash in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole
            // text is compared instead of substr throwing.
            if (!r.exists || r.host_path.substr(slash + 1) != e.host_name) out += "!";
        }
        out += "\n";
    }
    // Not every case has all four names. A missing one adds its error code and "-", which must
    // agree between the two readings as well.
    for (const char* path : {"C:\\A.TXT", "C:\\LONGNA~1.TXT", "C:\\SUB\\B.TXT", "C:\\LINKED\\B.TXT"}) {
        const ResolvedPath r = dos.resolve_path(path);
        out +=
            std::string(path) + " " + std::to_string(r.error) + " " + (r.exists ? r.host_path : "-") + "\n";
    }
    return out;
}

class KeptView : public ::testing::TestWithParam<ChangeCase> {};

// The view is read once and kept, the folder is changed, and the view is taken again. A child
// process then reads the same folder afresh, and both texts must be equal.
TEST_P(KeptView, GivesWhatAFirstReadingGives) {
    const ChangeCase& tc = GetParam();
    Machine m;
    m.c.write("A.TXT", "a");
    m.c.write("longname1.txt", "l");
    m.c.mkdir("SUB");
    m.c.write("SUB/B.TXT", "b");
    // Calling an empty std::function throws, so a case without preparation has to be skipped here.
    if (tc.before) tc.before(m.c);
    HostServices& dos = m.dos();
    const DosState state = dos.dos_state();
    // A folder read in the clock tick of its last change is read again at
    // the next use; past that tick it is kept.
    struct timespec tick;
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
    // Waits five ticks of the coarse clock, 20 ms where a tick is 4 ms. Without the wait the
    // folder would be read again anyway, and the kept view would not be put to the test.
    std::this_thread::sleep_for(std::chrono::nanoseconds(5 * (tick.tv_sec * 1000000000LL + tick.tv_nsec)));
    (void)dos_view(dos, state);  // read and kept
    tc.change(m.c, dos);
    // Taken before the child runs, because the child gives the folders new times and the parent
    // would then read them afresh too.
    const std::string kept = dos_view(dos, state);
    const ChildResult fresh = run_in_child([&] {
        // The child starts with the views kept so far; new times on the
        // folders make it read them afresh.
        for (const std::string& folder : {m.c.path(), m.c / "SUB"}) (void)::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
        const std::string v = dos_view(dos, state);
        // The text goes back through standard output. A short write makes the exit code 1, so half
        // a view is not taken for a difference in the folder.
        return ::write(1, v.data(), v.size()) == static_cast<ssize_t>(v.size()) ? 0 : 1;
    });
    ASSERT_EQ(fresh.exit_code, 0);
    EXPECT_EQ(kept, fresh.output);
    EXPECT_NE(kept.find(tc.shows), std::string::npos) << kept;
}

void make(const TempDir& c, const char* name) { c.write(name, "n"); }

// Most texts to look for begin with a space, so that they match from the start of an entry. In
// "alias_numbers_move", longname0.txt sorts before longname1.txt and takes LONGNA~1.TXT, which
// pushes the older file to LONGNA~2.TXT: one new file can change the DOS name of another.
INSTANTIATE_TEST_SUITE_P(
    Host, KeptView,
    ::testing::Values(
        ChangeCase{"new_upper_case_name", nullptr,
                   [](const TempDir& c, HostServices&) { make(c, "NEW.TXT"); }, " NEW.TXT=NEW.TXT"},
        ChangeCase{"new_lower_case_twin", nullptr, [](const TempDir& c, HostServices&) { make(c, "a.txt"); },
                   " A~1.TXT=a.txt"},
        ChangeCase{"upper_case_twin_takes_the_name", [](const TempDir& c) { make(c, "b.txt"); },
                   [](const TempDir& c, HostServices&) { make(c, "B.TXT"); }, " B.TXT=B.TXT"},
        ChangeCase{"alias_numbers_move", nullptr,
                   [](const TempDir& c, HostServices&) { make(c, "longname0.txt"); },
                   " LONGNA~1.TXT=longname0.txt LONGNA~2.TXT=longname1.txt"},
        ChangeCase{"name_an_alias_had", nullptr,
                   [](const TempDir& c, HostServices&) { make(c, "LONGNA~1.TXT"); },
                   " LONGNA~1.TXT=LONGNA~1.TXT LONGNA~2.TXT=longname1.txt"},
        ChangeCase{"holder_removed_twin_takes_the_name", [](const TempDir& c) { make(c, "a.txt"); },
                   [](const TempDir& c, HostServices&) { std::filesystem::remove(c / "A.TXT"); },
                   " A.TXT=a.txt"},
        ChangeCase{"alias_holder_removed", [](const TempDir& c) { make(c, "longname2.txt"); },
                   [](const TempDir& c, HostServices&) { std::filesystem::remove(c / "longname1.txt"); },
                   " LONGNA~1.TXT=longname2.txt"},
        ChangeCase{"renamed", nullptr,
                   [](const TempDir& c, HostServices&) { std::filesystem::rename(c / "A.TXT", c / "Z.TXT"); },
                   " SUB=SUB/ Z.TXT=Z.TXT"},
        ChangeCase{"file_becomes_a_folder", nullptr,
                   [](const TempDir& c, HostServices&) {
                       // The name stays and just its kind changes, so comparing names alone would
                       // miss this. The "/" after the host name shows the new kind.
                       std::filesystem::remove(c / "A.TXT");
                       c.mkdir("A.TXT");
                   },
                   " A.TXT=A.TXT/"},
        ChangeCase{"folder_replaced", nullptr,
                   [](const TempDir& c, HostServices&) {
                       std::filesystem::rename(c / "SUB", c / "OLD");
                       // SUB was moved away, so this write makes a new folder under the old name.
                       // What was kept for the old folder must not answer for the new one.
                       c.write("SUB/B.TXT", "other");
                       c.write("SUB/C.TXT", "c");
                   },
                   " C.TXT=C.TXT"},
        ChangeCase{"link_made", nullptr,
                   [](const TempDir& c, HostServices&) {
                       std::filesystem::create_directory_symlink(c / "SUB", c / "LINKED");
                   },
                   " LINKED=LINKED/"},
        ChangeCase{
            "link_retargeted",
            [](const TempDir& c) { std::filesystem::create_directory_symlink(c / "SUB", c / "LINKED"); },
            [](const TempDir& c, HostServices&) {
                c.write("OTHER/B.TXT", "o");
                // Removes the link itself, not the folder it points to. LINKED then comes back
                // under the same name with another target, so C:\LINKED\B.TXT must lead to
                // OTHER/B.TXT.
                std::filesystem::remove(c / "LINKED");
                std::filesystem::create_directory_symlink(c / "OTHER", c / "LINKED");
            },
            "OTHER/B.TXT\n"},
        ChangeCase{
            "fifo_made", nullptr,
            [](const TempDir& c, HostServices&) { ASSERT_EQ(::mkfifo((c / "P.TXT").c_str(), 0644), 0); },
            "0: A.TXT=A.TXT LONGNA~1.TXT=longname1.txt SUB=SUB/\n"},
        ChangeCase{"created_through_dos", nullptr,
                   [](const TempDir&, HostServices& dos) {
                       const Result r = dos.create_file("C:\\SUB\\NEW.DAT", 0);
                       // A fatal assertion in a lambda leaves only the lambda. It keeps a failed
                       // create from being followed by a close; the test itself goes on to compare
                       // the views.
                       ASSERT_EQ(r.error, 0);
                       (void)dos.close_file(r.value);
                   },
                   " NEW.DAT=NEW.DAT"},
        ChangeCase{"deleted_through_dos", nullptr,
                   [](const TempDir&, HostServices& dos) { ASSERT_EQ(dos.delete_file("C:\\SUB\\B.TXT"), 0); },
                   "C:\\SUB\\B.TXT 0 -"},
        ChangeCase{"alias_deleted_through_dos", [](const TempDir& c) { make(c, "longname2.txt"); },
                   [](const TempDir&, HostServices& dos) { ASSERT_EQ(dos.delete_file("C:\\LONGNA~1.TXT"), 0); },
                   " LONGNA~1.TXT=longname2.txt"},
        ChangeCase{"twin_holder_deleted_through_dos", [](const TempDir& c) { make(c, "a.txt"); },
                   [](const TempDir&, HostServices& dos) { ASSERT_EQ(dos.delete_file("C:\\A.TXT"), 0); },
                   " A.TXT=a.txt"},
        ChangeCase{"made_through_dos", nullptr,
                   [](const TempDir&, HostServices& dos) { ASSERT_EQ(dos.make_directory("C:\\NEWDIR"), 0); },
                   " NEWDIR=NEWDIR/"},
        // Enough names that the tables grow while the folder is read, then
        // every other one deleted and new ones made through DOS, in C:\SUB,
        // which holds no alias, so each change is taken in on its own: the
        // last entry takes each deleted one's place, and every name must
        // still lead where a fresh reading leads.
        ChangeCase{"many_deleted_and_made_through_dos",
                   [](const TempDir& c) {
                       // The names run from F1000.DAT to F1399.DAT; starting at 1000 gives them
                       // all the same length.
                       for (int i = 0; i < 400; ++i) make(c, ("SUB/F" + std::to_string(1000 + i) + ".DAT").c_str());
                   },
                   [](const TempDir&, HostServices& dos) {
                       // Deletes the even numbers, 200 of the 400 names. F1399.DAT is odd and
                       // stays as the last of them, so G0.DAT comes right after it in the sorted
                       // view.
                       for (int i = 0; i < 400; i += 2)
                           ASSERT_EQ(dos.delete_file(("C:\\SUB\\F" + std::to_string(1000 + i) + ".DAT").c_str()), 0);
                       for (int i = 0; i < 50; ++i) {
                           const Result r = dos.create_file(("C:\\SUB\\G" + std::to_string(i) + ".DAT").c_str(), 0);
                           ASSERT_EQ(r.error, 0);
                           ASSERT_EQ(dos.close_file(r.value), 0);
                       }
                   },
                   " F1399.DAT=F1399.DAT G0.DAT=G0.DAT"}),
    test_support::CaseName());

// The way back from host to DOS has to use the same aliases: "Sub Dir" holds a space, so it comes
// out as SUBDIR~1.
TEST_F(Resolve, HostPathsTurnIntoDosPaths) {
    c.mkdir("Sub Dir/deeper");
    c.write("Sub Dir/deeper/prog.exe", "");
    // Works on a copy, so the fixture's own map keeps C: alone and can be asked about the same
    // file for comparison.
    DriveMap two = drives;
    ASSERT_TRUE(two.map(0, c / "Sub Dir"));
    EXPECT_EQ(drives.dos_path_of(c / "Sub Dir/deeper/prog.exe"), "C:\\SUBDIR~1\\DEEPER\\PROG.EXE");
    EXPECT_EQ(two.dos_path_of(c / "Sub Dir/deeper/prog.exe"), "A:\\DEEPER\\PROG.EXE")
        << "the drive with the longest folder wins";
    EXPECT_EQ(drives.dos_path_of(c.path()), "C:\\");
    // A path under no mapped folder has no DOS form, and the result tests as false.
    EXPECT_FALSE(drives.dos_path_of(outside.path()));
}

TEST(DriveSetting, ReadsLettersAndFoldersAndSaysWhatFailed) {
    TempDir a, c;
    DriveMap drives;
    // An empty text means success; anything else is the message for the user. Letters are taken in
    // either case.
    EXPECT_EQ(drives.parse_setting("a=" + a.path() + ";C=" + c.path()), "");
    EXPECT_EQ(drives.disks(0), std::vector<std::string>{a.path()});
    EXPECT_EQ(drives.disks(2), std::vector<std::string>{c.path()});
    EXPECT_EQ(drives.setting(), "A=" + a.path() + ";C=" + c.path());
    // A: is 0 and C: is 2, so the first gap is 1, B:.
    EXPECT_EQ(drives.first_free_drive(), 1);
    DriveMap bad;
    // One folder is missing and the last item has no "=". The setting is refused and B: stays
    // unmapped.
    EXPECT_NE(bad.parse_setting("B=" + a.path() + "/missing;x"), "");
    EXPECT_FALSE(bad.mapped(1));
}

// A letter given several folders is a disk set: the first disk in the
// drive, the next after each change, the first again after the last; the
// setting keeps the set in its order whatever disk is in.
TEST(DriveSetting, ALetterGivenAgainIsADiskSet) {
    TempDir one, two, three, c;
    DriveMap drives;
    // The three folders for A: are spread around C: and written with both cases of the letter.
    // They must still gather into one set, in the order given.
    EXPECT_EQ(drives.parse_setting("A=" + one.path() + ";C=" + c.path() + ";a=" + two.path() + ";A=" + three.path()), "");
    EXPECT_EQ(drives.disks(0).size(), 3u);
    EXPECT_EQ(drives.disks(2).size(), 1u);
    DosState state{};
    drives.put_in_first_disks(state);
    EXPECT_EQ(drives.root(0, state), one.path());
    // The setting is written back drive by drive, so the whole set of A: comes before C:, although
    // C: was given second.
    const std::string setting = "A=" + one.path() + ";A=" + two.path() + ";A=" + three.path() + ";C=" + c.path();
    EXPECT_EQ(drives.setting(), setting);
    const std::string expected[] = {one.path(), two.path(), three.path(), one.path()};
    // The root is checked before each change, so the fourth round shows the first disk back in the
    // drive after the third. C: has one folder and stays on it throughout.
    for (int changes = 0; changes < 4; ++changes) {
        EXPECT_EQ(drives.root(0, state), expected[changes]) << changes;
        EXPECT_EQ(drives.root(2, state), c.path());
        EXPECT_TRUE(put_in_next_disks(state));
    }
    // After four changes the second disk is in the drive, yet the text still starts with the
    // first. Which disk is in belongs to the state, not to the map.
    EXPECT_EQ(drives.setting(), setting);
    // A later setting's letter starts the drive afresh.
    EXPECT_EQ(drives.parse_setting("A=" + two.path()), "");
    EXPECT_EQ(drives.disks(0).size(), 1u);
    drives.put_in_first_disks(state);
    // No drive has a second disk now, so there is nothing to change and the call says so.
    EXPECT_FALSE(put_in_next_disks(state));
    EXPECT_EQ(drives.root(0, state), two.path());
    // A missing folder further down a set is an error even though the folder before it exists.
    EXPECT_NE(drives.parse_setting("A=" + one.path() + ";A=" + one.path() + "/missing"), "");
    EXPECT_EQ(drives.disks(0).size(), 1u);
}

struct MatchCase {
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(DosNameMatches, ReadsPatternsAsAFileControlBlock) {
    // Name and pattern are compared as eight plus three places filled with blanks, and "*" fills
    // the rest of its part with "?". A "?" also matches a blank, so "A?.C" takes A.C but not
    // ABC.C, whose third place is blank in the pattern. A lone "*" leaves the extension blank and
    // refuses FILE.TXT.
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
