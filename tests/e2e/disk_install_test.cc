// A product made into a disk set by `tallyset disk --host` and installed
// from it by INSTALL in `tallyset dos`, headless, with the disk prompts
// answered (and the disks changed with CTRL-F4 where they share one
// drive): the installed tree must be the product byte for byte, and the
// installer must say what its flow says, disk by disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/product_tree.h"

namespace {

namespace fs = std::filesystem;

using Product = test_support::ProductTree;

std::string random_bytes(size_t n, unsigned seed) { return test_support::random_text(n, seed); }
std::string prose(size_t n) { return test_support::prose(n, 1); }

std::string tool() { return e2e::build_dir() + "/tallyset"; }

struct RoundTrip {
    const char* name;
    Product product;
    std::vector<std::string> options;  // for `tallyset disk`
    size_t disks;
    // Drive A:: disk 1's folder, all disks' files in one folder (as a flat
    // set allows), or the disk folders as its disk set, the next disk put
    // in with CTRL-F4 when INSTALL asks for it.
    enum class From { disk_folder, one_folder, disk_set } from;
    bool flattened = false;  // installed without the product's folders
};

// What a terminal sends for CTRL-F4.
const std::string ctrl_f4 = "\x1b[1;5S";

class DiskInstall : public testing::TestWithParam<RoundTrip> {};

TEST_P(DiskInstall, InstalledTreeIsTheProduct) {
    if (e2e::build_dir().empty()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR";
    const RoundTrip& c = GetParam();
    e2e::TempDir work;
    test_support::write_tree(work / "product", c.product);
    std::vector<std::string> args = {"/usr/bin/timeout", "-k", "5", "120", tool(), "disk", "--host", "-o", "out",
                                     "--default-target", "C:\\PROD"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("product");
    const e2e::Outcome made = e2e::run(args, work.path(), {"PATH=/usr/bin:/bin"}, "");
    ASSERT_EQ(made.code, 0) << made.err;
    for (size_t n = 1; n <= c.disks; ++n) ASSERT_TRUE(fs::is_directory(work / ("out/DISK" + std::to_string(n))));
    ASSERT_FALSE(fs::exists(work / ("out/DISK" + std::to_string(c.disks + 1))));

    std::vector<std::string> drive_a = {"--drive", "A=" + (work / "out/DISK1")};
    if (c.from == RoundTrip::From::one_folder) {
        test_support::gather_disks(work / "out", c.disks, work / "all");
        drive_a = {"--drive", "A=" + (work / "all")};
    }
    std::string keys = "\ry";
    for (size_t n = 2; n <= c.disks; ++n) {
        if (c.from == RoundTrip::From::disk_set) {
            drive_a.insert(drive_a.end(), {"--drive", "A=" + (work / ("out/DISK" + std::to_string(n)))});
            keys += ctrl_f4;
        }
        keys += "\r";
    }
    keys += "exit\r";  // leaves the prompt the installer ends at
    fs::create_directories(work / "c");
    std::vector<std::string> command = {"/usr/bin/timeout", "-k", "5", "120", tool(), "dos"};
    command.insert(command.end(), drive_a.begin(), drive_a.end());
    command.insert(command.end(), {"--drive", "C=" + (work / "c"), "-c", "A:\\INSTALL"});
    const e2e::Outcome run = e2e::run(command, work.path(),
                                      {"PATH=/usr/bin:/bin", "TALLYSET_SCREEN=" + (work / "screen.txt")}, keys);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(" IS THIS CORRECT?  <Y/N> - C:\\PROD\r\n"), std::string::npos) << run.out;
    for (size_t n = 2; n <= c.disks; ++n)
        EXPECT_NE(run.out.find("\r\nInsert DISK " + std::to_string(n) + " then press ENTER.\r\n\r\n"),
                  std::string::npos)
            << run.out;
    EXPECT_EQ(run.out.find("Insert DISK " + std::to_string(c.disks + 1)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\r\nInstallation Completed!\r\n\r\n"), std::string::npos) << run.out;
    // A beep before each prompt for a disk.
    EXPECT_NE(e2e::read_file(work / "screen.txt").find("\nbeeps " + std::to_string(c.disks - 1) + "\n"),
              std::string::npos);
    std::map<std::string, std::string> expected;
    for (const auto& [path, bytes] : e2e::files_below(work / "product"))
        expected[c.flattened ? fs::path(path).filename().string() : path] = bytes;
    EXPECT_EQ(e2e::files_below(work / "c/PROD"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskInstall,
    testing::Values(
        // Subfolders two deep, an empty file, text that packs and data that
        // does not.
        RoundTrip{"folders_empty_file_one_disk",
                  {{"READ.ME", "Read me first.\r\n"},
                   {"EMPTY.TXT", ""},
                   {"DOCS/GUIDE.TXT", prose(40000)},
                   {"DOCS/API/REF.TXT", prose(90000)},
                   {"DATA/RAND.BIN", random_bytes(50000, 1)}},
                  {},
                  1,
                  RoundTrip::From::disk_folder},
        // A file that fills most of a disk on each, the set's
        // self-extractors SCRIBX1 to SCRIBX3 side by side.
        RoundTrip{"three_360k_disks_in_one_folder",
                  {{"A.BIN", random_bytes(300000, 2)},
                   {"B.BIN", random_bytes(300000, 3)},
                   {"C.BIN", random_bytes(300000, 4)},
                   {"EMPTY.TXT", ""},
                   {"READ.ME", prose(3000)}},
                  {"--disk-size", "360k"},
                  3,
                  RoundTrip::From::one_folder},
        // Folders over three disks, SCRIBX.EXE on each: one drive, the
        // disks changed in it.
        RoundTrip{"folders_over_three_360k_disks_changed_in_one_drive",
                  {{"A.BIN", random_bytes(300000, 7)},
                   {"EMPTY.TXT", ""},
                   {"DOCS/B.BIN", random_bytes(300000, 8)},
                   {"DOCS/GUIDE.TXT", prose(20000)},
                   {"DOCS/API/C.BIN", random_bytes(300000, 9)}},
                  {"--disk-size", "360k"},
                  3,
                  RoundTrip::From::disk_set},
        // Folders flattened into one: the set is again one of SCRIBX1 ...
        RoundTrip{"flattened_two_360k_disks",
                  {{"A/A.BIN", random_bytes(300000, 5)}, {"B/B.BIN", random_bytes(200000, 6)}},
                  {"--disk-size", "360k", "--flatten"},
                  2,
                  RoundTrip::From::one_folder,
                  true}),
    test_support::CaseName());

}  // namespace
