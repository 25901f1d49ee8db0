// `tallyset disk`: the disk set it lays out (which entries on which disk,
// the self-extractors' names and the settings INSTALL gets), the room it
// counts, the floppy images read back with mtools, and every value it
// refuses because INSTALL would not take it as given. Installing the sets
// is tested in tests/e2e (host programs) and tests/dosbox (DOS programs).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/product_tree.h"
#include "tests/support/web_modules.h"
#include "tests/tools/tool_runner.h"

namespace {

using tool_test::tallyset;
namespace fs = std::filesystem;

using test_support::write_tree;
using Product = test_support::ProductTree;

std::string random_bytes(size_t n, unsigned seed) { return test_support::random_text(n, seed); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string dos_program(const std::string& name) { return e2e::build_dir() + "/dos/" + name; }

// Random data does not pack: a file of it takes its size on a disk.
const Product flat_three_360k = {{"A.BIN", random_bytes(300000, 1)},
                                 {"B.BIN", random_bytes(300000, 2)},
                                 {"C.BIN", random_bytes(300000, 3)},
                                 {"READ.ME", "Read me.\r\n"}};
const Product folders_three_360k = {{"A.BIN", random_bytes(300000, 1)},
                                    {"DOCS/B.BIN", random_bytes(300000, 2)},
                                    {"DOCS/C.BIN", random_bytes(300000, 3)}};
const Product small_folders = {{"READ.ME", "Read me.\r\n"}, {"DOCS/GUIDE.TXT", "A guide.\r\n"}};
const Product one_text = {{"READ.ME", "Read me.\r\n"}};

class Disk : public testing::Test {
protected:
    void SetUp() override {
        NEED_TOOL();
        ASSERT_TRUE(fs::exists(dos_program("INSTALL.COM")) && fs::exists(dos_program("SCRIBX.EXE")))
            << "the DOS programs are missing from the build";
    }
    e2e::Outcome disk(const Product& product, const std::vector<std::string>& options) {
        write_tree(work / "product", product);
        std::vector<std::string> args = {"disk", "-o", "out"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("product");
        return tallyset(args, work.path());
    }
    // The names of the entries a self-extracting file holds, as `tallyset
    // list` shows them, each with its stored path.
    std::vector<std::string> entries_of(const std::string& file) {
        const e2e::Outcome r = tallyset({"list", file}, work.path());
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> names;
        std::map<size_t, std::string> paths;
        bool in_table = false;
        for (const std::string& line : lines_of(r.out)) {
            if (line.rfind("name ", 0) == 0) {
                in_table = true;
            } else if (in_table && line.find(" entr") != std::string::npos && line.find_first_of(' ') ==
                                                                                      line.find(" entr")) {
                in_table = false;
            } else if (in_table) {
                names.push_back(line.substr(0, line.find(' ')));
            } else if (line.rfind("path (entry ", 0) == 0) {
                const size_t n = std::stoul(line.substr(12));
                std::string path = line.substr(line.find("): ") + 3);
                for (size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at + 1))
                    path.erase(at, 1);
                paths[n] = path;
            }
        }
        for (size_t i = 0; i < names.size(); ++i) names[i] = paths[i + 1] + names[i];
        return names;
    }
    std::string setting(const std::string& field) {
        const e2e::Outcome r = tallyset({"settings", work / "out/DISK1/INSTALL.COM"}, work.path());
        for (const std::string& line : lines_of(r.out))
            if (line.rfind(field + " ", 0) == 0) {
                const size_t open = line.find('"');
                return line.substr(open + 1, line.size() - open - 2);
            }
        ADD_FAILURE() << "no field " << field << " in " << r.out;
        return "";
    }
    std::vector<std::string> files_in(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work / folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    e2e::TempDir work;
};

// What a set of each kind of product is made of.
struct LayoutCase {
    const char* name;
    Product product;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> disks;  // per disk: its files
    std::vector<std::vector<std::string>> entries;  // per disk: its self-extractor's entries
    std::string archive_name;
    std::string said;  // a line the output must hold; "" for none
};

class DiskLayout : public Disk, public testing::WithParamInterface<LayoutCase> {};

TEST_P(DiskLayout, DisksEntriesAndNamesInstallRuns) {
    const LayoutCase& c = GetParam();
    const e2e::Outcome r = disk(c.product, c.options);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> folders;
    for (size_t n = 1; n <= c.disks.size(); ++n) folders.push_back("DISK" + std::to_string(n));
    folders.push_back("contents.txt");
    EXPECT_EQ(files_in("out"), folders);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"out", "product"})) << "left beside the set";
    for (size_t n = 0; n < c.disks.size(); ++n) {
        const std::string folder = "out/DISK" + std::to_string(n + 1);
        EXPECT_EQ(files_in(folder), c.disks[n]) << folder;
        EXPECT_EQ(entries_of(work / folder + "/" + c.disks[n].back()), c.entries[n]) << folder;
    }
    EXPECT_EQ(setting("disk_count"), std::to_string(c.disks.size()));
    EXPECT_EQ(setting("archive_name"), c.archive_name);
    if (!c.said.empty()) {
        EXPECT_NE(r.out.find(c.said + "\n"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskLayout,
    testing::Values(
        // OUT named with a trailing slash is the same folder.
        LayoutCase{"flat_one_disk", one_text, {"-o", "out/"}, {{"INSTALL.COM", "SCRIBX.EXE"}}, {{"READ.ME"}},
                   "SCRIBX.EXE", ""},
        // The product's order: a folder's files by name, then its subfolders.
        LayoutCase{"flat_three_360k",
                   flat_three_360k,
                   {"--disk-size", "360k"},
                   {{"INSTALL.COM", "SCRIBX1.EXE"}, {"SCRIBX2.EXE"}, {"SCRIBX3.EXE"}},
                   {{"A.BIN"}, {"B.BIN"}, {"C.BIN", "READ.ME"}},
                   "SCRIBX",
                   "Each disk's self-extractor has a name of its own, so the disks can also share one folder."},
        LayoutCase{"named_three_360k",
                   flat_three_360k,
                   {"--disk-size", "360K", "--name", "ledger"},
                   {{"INSTALL.COM", "LEDGER1.EXE"}, {"LEDGER2.EXE"}, {"LEDGER3.EXE"}},
                   {{"A.BIN"}, {"B.BIN"}, {"C.BIN", "READ.ME"}},
                   "LEDGER",
                   ""},
        LayoutCase{"folders_one_disk", small_folders, {}, {{"INSTALL.COM", "SCRIBX.EXE"}},
                   {{"READ.ME", "DOCS\\GUIDE.TXT"}}, "SCRIBX.EXE /P", ""},
        LayoutCase{"folders_three_360k",
                   folders_three_360k,
                   {"--disk-size", "360k"},
                   {{"INSTALL.COM", "SCRIBX.EXE"}, {"SCRIBX.EXE"}, {"SCRIBX.EXE"}},
                   {{"A.BIN"}, {"DOCS\\B.BIN"}, {"DOCS\\C.BIN"}},
                   "SCRIBX /P",
                   "The product has folders: every disk's self-extractor is SCRIBX.EXE, which INSTALL runs as "
                   "A:\\SCRIBX /P1, /P2 ... (the disk number falls into the extractor's /P switch), so the disks "
                   "are changed in one drive, as floppies are (CTRL-F4 in `tallyset dos --drive A=DISK1 --drive "
                   "A=DISK2 ...`, or in DOSBox with the images); they cannot share one folder."},
        LayoutCase{"flattened", small_folders, {"--flatten"}, {{"INSTALL.COM", "SCRIBX.EXE"}},
                   {{"READ.ME", "GUIDE.TXT"}}, "SCRIBX.EXE", ""},
        // An entry too large for what is left of disk 1 beside INSTALL.COM
        // starts disk 2, though a smaller one after it would have fitted.
        LayoutCase{"order_kept",
                   {{"A.BIN", random_bytes(200000, 4)}, {"B.BIN", random_bytes(200000, 5)},
                    {"C.BIN", random_bytes(1000, 6)}},
                   {"--disk-size", "360k"},
                   {{"INSTALL.COM", "SCRIBX1.EXE"}, {"SCRIBX2.EXE"}},
                   {{"A.BIN"}, {"B.BIN", "C.BIN"}},
                   "SCRIBX",
                   ""}),
    test_support::CaseName());

TEST_F(Disk, SettingsGivenAreWrittenAndTheOthersKept) {
    const e2e::Outcome r =
        disk(one_text, {"--default-target", "c:\\ledger", "--completion-message", " Type LEDGER to start.",
                        "--keystroke-text", "ledger", "--execute-keys", "y", "--exit-in-target", "Y",
                        "--background-attribute", "23", "--highlight-attribute", "30"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(setting("default_target"), "C:\\LEDGER");
    EXPECT_EQ(setting("completion_message"), " Type LEDGER to start.");
    EXPECT_EQ(setting("keystroke_text"), "LEDGER");
    EXPECT_EQ(setting("execute_keys"), "Y");
    EXPECT_EQ(setting("background_attribute"), "23");
    EXPECT_EQ(setting("highlight_attribute"), "30");

    const e2e::Outcome kept = disk(one_text, {});
    ASSERT_EQ(kept.code, 0) << kept.err;
    const e2e::Outcome shipped = tallyset({"settings", dos_program("INSTALL.COM")}, work.path());
    for (const std::string field : {"completion_message", "default_target", "keystroke_text", "exit_in_target",
                                    "execute_keys", "background_attribute", "highlight_attribute"}) {
        std::string line;
        for (const std::string& l : lines_of(shipped.out))
            if (l.rfind(field + " ", 0) == 0) line = l;
        EXPECT_EQ(field + std::string(22 - field.size(), ' ') + "\"" + setting(field) + "\"", line);
    }
}

// The room INSTALL asks for, by FAT's rules: each file in whole clusters,
// an empty one in none; each folder made (the target too) holds "." and
// "..", its files and its subfolders, 32 bytes each, in whole clusters.
struct SpaceCase {
    const char* name;
    Product product;
    std::vector<std::string> options;
    std::string space_needed;
};

class DiskSpace : public Disk, public testing::WithParamInterface<SpaceCase> {};

TEST_P(DiskSpace, FilesAndFoldersInClustersWithTheMargin) {
    const e2e::Outcome r = disk(GetParam().product, GetParam().options);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(setting("space_needed"), GetParam().space_needed);
}

// Files of 1, 513 and 0 bytes and DOCS\ in the target (2 + 4 entries: one
// cluster of 512), DOCS\GUIDE.TXT of 100 in DOCS (2 + 1 entries): 512 +
// 1024 + 0 + 512 for the files, 512 + 512 for the folders.
const Product measured = {{"A.TXT", "a"}, {"B.TXT", std::string(513, 'b')}, {"EMPTY.TXT", ""},
                          {"DOCS/GUIDE.TXT", std::string(100, 'g')}};

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskSpace,
    testing::Values(
        SpaceCase{"no_margin", measured, {"--cluster-size", "512", "--margin", "0"}, "3072"},
        // 10% of 3072 is 307, a cluster more.
        SpaceCase{"margin_in_clusters", measured, {"--cluster-size", "512"}, "3584"},
        // 4096-byte clusters: 4096 x 3 for the files with data, 4096 x 2 for the folders; 10% more is 2048,
        // a cluster.
        SpaceCase{"default_cluster", measured, {}, "24576"},
        // 17 entries of 32 bytes in the target are 544 bytes: two clusters of 512.
        SpaceCase{"folder_past_one_cluster",
                  [] {
                      Product p;
                      for (char c = 'A'; c < 'A' + 15; ++c) p.push_back({std::string(1, c) + ".TXT", ""});
                      return p;
                  }(),
                  {"--cluster-size", "512", "--margin", "0"},
                  "1024"}),
    test_support::CaseName());

// The room a disk of each format gives its files is what mformat leaves
// free on a fresh image.
TEST_F(Disk, FormatsGiveTheRoomMformatLeaves) {
    ASSERT_TRUE(e2e::program("tallyset") != "" && std::system("command -v mformat >/dev/null") == 0)
        << "mtools is needed (scripts/setup installs it)";
    for (const std::string format : {"360", "720", "1200", "1440"}) {
        const std::string image = work / ("EMPTY" + format + ".IMG");
        ASSERT_EQ(std::system(("mformat -C -f " + format + " -i '" + image + "' ::").c_str()), 0);
        const e2e::Outcome listing = e2e::run({"/usr/bin/mdir", "-i", image, "::"}, work.path(), {"PATH=/usr/bin:/bin"}, "");
        std::string free;
        for (const std::string& line : lines_of(listing.out))
            if (line.find("bytes free") != std::string::npos)
                for (char c : line)
                    if (c >= '0' && c <= '9') free += c;
        const std::string size = format == "1200" ? "1.2m" : format == "1440" ? "1.44m" : format + "k";
        fs::remove_all(work / "out");
        const e2e::Outcome r = disk(one_text, {"--disk-size", size});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(" of " + free + " bytes\n"), std::string::npos) << size << ": " << r.out;
    }
}

// The images hold what the folders hold, under the label asked for, and
// read back with mtools byte for byte.
TEST_F(Disk, ImagesReadBackWithMtools) {
    const e2e::Outcome r = disk(flat_three_360k, {"--disk-size", "360k", "--image", "--label", "ledger"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (int n = 1; n <= 3; ++n) {
        const std::string image = work / ("out/DISK" + std::to_string(n) + ".IMG");
        ASSERT_TRUE(fs::exists(image)) << image;
        EXPECT_EQ(fs::file_size(image), 368640u);
        const e2e::Outcome label = e2e::run({"/usr/bin/mlabel", "-s", "-i", image, "::"}, work.path(), env, "");
        EXPECT_EQ(label.out, " Volume label is LEDGER" + std::to_string(n) + "    \n");
        const std::string back = work / ("back" + std::to_string(n));
        fs::create_directories(back);
        const e2e::Outcome copy = e2e::run({"/usr/bin/mcopy", "-n", "-i", image, "::*", back}, work.path(), env, "");
        ASSERT_EQ(copy.code, 0) << copy.err;
        EXPECT_EQ(e2e::files_below(back), e2e::files_below(work / ("out/DISK" + std::to_string(n))));
    }
}

// Making the set again replaces it whole; a folder that is not a set is
// left alone.
TEST_F(Disk, OutIsReplacedOnlyWhenItIsASet) {
    ASSERT_EQ(disk(flat_three_360k, {"--disk-size", "360k"}).code, 0);
    const e2e::Outcome again = disk(one_text, {});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(files_in("out"), (std::vector<std::string>{"DISK1", "contents.txt"}));

    fs::create_directories(work / "mine");
    e2e::write_file(work / "mine/KEEP.TXT", "mine");
    write_tree(work / "product", one_text);
    const e2e::Outcome refused = tallyset({"disk", "-o", "mine", "product"}, work.path());
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "tallyset disk: mine is a folder that does not hold a disk set of `tallyset disk`; not replaced\n");
    EXPECT_EQ(files_in("mine"), (std::vector<std::string>{"KEEP.TXT"}));
}

// A product kept inside the set's folder would go with the set it
// replaces.
TEST_F(Disk, ProductInsideTheSetIsRefused) {
    ASSERT_EQ(disk(one_text, {}).code, 0);
    write_tree(work / "out/mine", one_text);
    const e2e::Outcome r = tallyset({"disk", "-o", "out", "out/mine"}, work.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "tallyset disk: the product out/mine lies inside the set's folder out, which the new set replaces\n");
    EXPECT_EQ(e2e::read_file(work / "out/mine/READ.ME"), "Read me.\r\n");
}

// The set's web site, made inside the set with it, from the disks made.
TEST_F(Disk, WebSiteOfTheSet) {
    test_support::write_stand_in_modules(work / "node_modules");
    const e2e::Outcome r =
        disk(flat_three_360k, {"--disk-size", "360k", "--web", "out/web", "--modules", work / "node_modules"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_in("out"), (std::vector<std::string>{"DISK1", "DISK2", "DISK3", "contents.txt", "web"}));
    EXPECT_EQ(e2e::read_file(work / "out/web/js-dos/emulators/wdosbox.wasm"),
              "the npm file emulators/dist/wdosbox.wasm\n");
    const std::string index = e2e::read_file(work / "out/web/index.html");
    EXPECT_NE(index.find("<meta name=\"generator\" content=\"tallyset web\">"), std::string::npos);
    // The bundle holds every disk as it was made.
    std::string bundle;
    for (const auto& e : fs::directory_iterator(work / "out/web"))
        if (e.path().extension() == ".jsdos") bundle = e2e::read_file(e.path().string());
    for (const std::string name : {"A/INSTALL.COM", "A/SCRIBX1.EXE", "DISKS/2/SCRIBX2.EXE", "DISKS/3/SCRIBX3.EXE"})
        EXPECT_NE(bundle.find(name), std::string::npos) << name;
    EXPECT_NE(bundle.find(e2e::read_file(work / "out/DISK3/SCRIBX3.EXE")), std::string::npos);
}

// What is refused, and why: in each case nothing is made.
struct RefusalCase {
    const char* name;
    Product product;
    std::vector<std::string> options;
    int code;
    // The first line of standard error; "#I" and "#X" stand for the
    // sizes of the DOS INSTALL.COM and SCRIBX.EXE, "#E" for the bytes the
    // self-extractor and an empty archive take, "#L" for what a 360k disk
    // leaves beside them.
    std::string first_line;
};

class DiskRefuses : public Disk, public testing::WithParamInterface<RefusalCase> {};

TEST_P(DiskRefuses, WithTheReasonAndNothingMade) {
    const RefusalCase& c = GetParam();
    const e2e::Outcome r = disk(c.product, c.options);
    EXPECT_EQ(r.code, c.code) << r.out;
    std::string expected = "tallyset disk: " + c.first_line;
    const uint64_t extractor = fs::file_size(dos_program("SCRIBX.EXE")) + 4;  // end marker, closing bytes
    for (const auto& [mark, value] : std::vector<std::pair<std::string, std::string>>{
             {"#I", std::to_string(fs::file_size(dos_program("INSTALL.COM")))},
             {"#X", std::to_string(fs::file_size(dos_program("SCRIBX.EXE")))},
             {"#E", std::to_string(extractor)},
             {"#L", std::to_string(362496 - extractor)}})
        for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at + value.size()))
            expected.replace(at, mark.size(), value);
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], expected);
    if (c.code == 1) {
        EXPECT_EQ(lines.size(), 1u) << r.err;
    }
    EXPECT_FALSE(fs::exists(work / "out"));
    EXPECT_FALSE(fs::exists(work / "out.tallyset-part"));
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskRefuses,
    testing::Values(
        // What a shell leaves of C:\LEDGER unquoted.
        RefusalCase{"target_without_backslash", one_text, {"--default-target", "C:LEDGER"}, 1,
                    "default_target \"C:LEDGER\" does not have \":\\\" as its second and third characters, so "
                    "INSTALL refuses it as offered (a shell drops a backslash that is not quoted)"},
        RefusalCase{"target_over_fifteen_keys", one_text, {"--default-target", "C:\\PRODUCTS\\SCRIBTEK"}, 1,
                    "default_target makes 20 keys; the keyboard buffer holds 15, so INSTALL offers only the "
                    "first 15 at its prompt"},
        RefusalCase{"keys_over_fifteen_with_enter", one_text,
                    {"--keystroke-text", "ABCDEFGHIJKLMNO", "--execute-keys", "Y"}, 1,
                    "keystroke_text makes 16 keys with the ENTER of execute_keys; the keyboard buffer holds 15, "
                    "so INSTALL will not place them"},
        RefusalCase{"separator_in_a_field", one_text, {"--completion-message", "Done\\xB3"}, 1,
                    "completion_message holds the field separator \\xB3; the installer splits it there and reads "
                    "every later field one place on"},
        RefusalCase{"quote_in_a_field", one_text, {"--completion-message", "Type \"GO\""}, 1,
                    "completion_message holds a double quote; the installer reads the record only up to it, so "
                    "completion_message and every later field read as empty"},
        RefusalCase{"nul_in_a_field", one_text, {"--keystroke-text", "GO\\x00"}, 1,
                    "keystroke_text holds a 0x00 byte; the installer reads the record only up to it, so "
                    "keystroke_text and every later field read as empty"},
        RefusalCase{"yes_spelled_out", one_text, {"--exit-in-target", "yes"}, 1,
                    "exit_in_target is \"YES\"; INSTALL takes only Y as yes, so it reads as no"},
        RefusalCase{"attribute_past_eight_bits", one_text, {"--background-attribute", "300"}, 1,
                    "background_attribute is \"300\", which INSTALL reads as 44: it takes its low 8 bits, 0 "
                    "meaning 7"},
        // 100 + the ten separators + "1", "Y", "SCRIBX.EXE", "12288", "0", "15", "C:\SCRIBX" (the shipped
        // values and the computed ones: a 10-byte file and its folder, and a cluster more).
        RefusalCase{"record_over_the_slot", one_text, {"--completion-message", std::string(100, 'x')}, 1,
                    "the settings need 139 bytes; the record slot holds 130 (shorten the completion message)"},
        // SCRIBTEK1.EXE and SCRIBTEK2.EXE are both SCRIBTEK.EXE to DOS.
        RefusalCase{"name_cut_to_one_for_every_disk", flat_three_360k, {"--disk-size", "360k", "--name", "SCRIBTEK"}, 1,
                    "the self-extractor of disk 1 would be SCRIBTEK1.EXE, which DOS cuts to SCRIBTEK.EXE, the "
                    "name it gives every disk's (8 characters at most before the dot; a shorter --name leaves "
                    "room for the disk number)"},
        // DOS looks for INSTALL.COM before INSTALL.EXE.
        RefusalCase{"name_that_runs_the_installer", folders_three_360k, {"--disk-size", "360k", "--name", "INSTALL"}, 1,
                    "INSTALL's command for disk 1, A:\\INSTALL /P1, runs INSTALL.COM where that disk's "
                    "self-extractor is INSTALL.EXE (DOS cuts a name to 8 characters and its extension to 3)"},
        RefusalCase{"file_over_an_empty_disk", {{"READ.ME", "r"}, {"BIG.BIN", random_bytes(400000, 7)}},
                    {"--disk-size", "360k"}, 1,
                    "BIG.BIN does not fit on an empty disk: its entry takes 400029 bytes (the file's 400000 "
                    "stored), and a 360k disk holds 362496 bytes, of which the self-extractor and its archive's "
                    "own bytes take #E, leaving #L for entries (an entry cannot span disks)"},
        RefusalCase{"programs_over_the_disk", one_text, {"--disk-size", "1000"}, 1,
                    "INSTALL.COM (#I bytes) and the self-extractor (#X bytes) do not fit on a 1000-byte disk "
                    "(1000 bytes for files)"},
        RefusalCase{"flattened_names_clash", {{"A/X.TXT", "a"}, {"B/X.TXT", "b"}}, {"--flatten"}, 1,
                    "product/B/X.TXT and product/A/X.TXT would both be stored as X.TXT (--rename gives one another name)"},
        RefusalCase{"set_inside_the_product", one_text, {"-o", "product/set"}, 1,
                    "the set's folder product/set lies inside the product, product"},
        RefusalCase{"name_not_dos", one_text, {"--name", "SCRIBX.EXE"}, 2,
                    "--name 'SCRIBX.EXE': give a DOS name of up to 8 characters, without extension"},
        RefusalCase{"disk_size_unknown", one_text, {"--disk-size", "2m"}, 2,
                    "disk size '2m': give 360k, 720k, 1.2m, 1.44m or bytes"},
        RefusalCase{"image_of_no_floppy", one_text, {"--image", "--disk-size", "100000"}, 2,
                    "--image needs a floppy format: --disk-size 360k, 720k, 1.2m or 1.44m"},
        RefusalCase{"label_too_long", one_text, {"--image", "--label", "INSTALLDISK"}, 2,
                    "--label 'INSTALLDISK': a volume label is at most 11 characters with the disk number, of "
                    "those a DOS name takes or spaces (not first)"},
        RefusalCase{"images_of_host_programs", one_text, {"--image", "--host"}, 2,
                    "--image is for the DOS programs: the host programs do not fit a floppy"}),
    test_support::CaseName());

}  // namespace
