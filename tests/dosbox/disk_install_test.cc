// A product made into a disk set of DOS programs by `tallyset disk`, then
// installed from it by the DOS INSTALL.COM in DOSBox (`tallyset dosbox`,
// headless, the disk prompts answered), from the disk folders and from the
// floppy images: the installed tree must be the product byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/product_tree.h"

namespace {

using namespace dosbox_testing;
namespace fs = std::filesystem;

using test_support::ProductTree;
using test_support::prose;
using test_support::random_text;

struct DosRoundTrip {
    const char* name;
    ProductTree product;
    std::vector<std::string> options;  // for `tallyset disk`
    size_t disks;
    // Drive A:: disk 1's image, all disks' files in one folder (a flat
    // set), or disk 1's folder.
    enum class From { image, one_folder, folder } from;
};

class DosDiskInstall : public testing::TestWithParam<DosRoundTrip> {};

TEST_P(DosDiskInstall, InstalledTreeIsTheProduct) {
    SKIP_WITHOUT_DOSBOX();
    const DosRoundTrip& c = GetParam();
    TempDir work;
    test_support::write_tree(work / "product", c.product);
    std::vector<std::string> args = {"disk", "-o", "out", "--default-target", "C:\\PROD"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("product");
    const Outcome made = host(build_path("tallyset"), args, work.path(), {}, "");
    ASSERT_EQ(made.code, 0) << made.err;

    std::string drive_a = work / "out/DISK1";
    if (c.from == DosRoundTrip::From::image) drive_a = work / "out/DISK1.IMG";
    if (c.from == DosRoundTrip::From::one_folder) {
        drive_a = work / "all";
        test_support::gather_disks(work / "out", c.disks, drive_a);
    }
    fs::create_directories(work / "c");
    const std::string keys = test_support::install_keys("Y", c.disks);
    const Outcome run = dosbox({"--drive", "A=" + drive_a, "--drive", "C=" + (work / "c"), "-c", "A:", "-c", "INSTALL"},
                               keys);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find(" IS THIS CORRECT?  <Y/N> - C:\\PROD\r\n"), std::string::npos) << run.out;
    for (size_t n = 2; n <= c.disks; ++n)
        EXPECT_NE(run.out.find("\r\nInsert DISK " + std::to_string(n) + " then press ENTER.\r\n\r\n"),
                  std::string::npos)
            << run.out;
    EXPECT_NE(run.out.find("\r\nInstallation Completed!\r\n\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(e2e::files_below(work / "c/PROD"), e2e::files_below(work / "product"));
}

const ProductTree folders_and_an_empty_file = {{"READ.ME", "Read me first.\r\n"},
                                               {"EMPTY.TXT", ""},
                                               {"DOCS/GUIDE.TXT", prose(30000, 1)},
                                               {"DOCS/API/REF.TXT", prose(60000, 2)},
                                               {"DATA/RAND.BIN", random_text(40000, 3)}};

INSTANTIATE_TEST_SUITE_P(
    Disk, DosDiskInstall,
    testing::Values(
        DosRoundTrip{"folders_from_the_disk_folder", folders_and_an_empty_file, {}, 1,
                     DosRoundTrip::From::folder},
        DosRoundTrip{"folders_from_a_720k_image", folders_and_an_empty_file, {"--disk-size", "720k", "--image"}, 1,
                     DosRoundTrip::From::image},
        // A file that fills most of each disk.
        DosRoundTrip{"three_360k_disks_in_one_folder",
                     {{"A.BIN", random_text(300000, 4)},
                      {"B.BIN", random_text(300000, 5)},
                      {"C.BIN", random_text(300000, 6)},
                      {"EMPTY.TXT", ""},
                      {"READ.ME", prose(3000, 7)}},
                     {"--disk-size", "360k"},
                     3,
                     DosRoundTrip::From::one_folder}),
    test_support::CaseName());

}  // namespace
