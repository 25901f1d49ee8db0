// Listing a product: the order of the walk, stored paths, renaming, and the
// files that cannot become entries, each refused with the file named.
#include "packer/product_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/case_name.h"

namespace {

using e2e::TempDir;

// Each test builds a small tree in its own TempDir, passes it to packer::list_product and compares
// the stored names, host paths and renames, or the exact error text. Success cases flatten the
// listing with stored(); most refusals sit in a table whose make function builds the input and
// whose message function gives the expected error for the same TempDir. Tests that list relative
// paths change the working directory, which the whole process shares, and put it back before they
// check the result.
packer::ProductOptions with(bool paths, bool rename = false) {
    packer::ProductOptions o;
    o.paths = paths;
    o.rename = rename;
    return o;
}

void make_file(const std::string& path, const std::string& bytes = "x") { e2e::write_file(path, bytes); }

// mkdir makes one level only, so callers must make parents first. The return type stays void
// because ASSERT_EQ needs it; a failed assertion leaves this helper, not its caller.
void make_folder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Dates the file 1 June of the year at noon UTC. tm_year counts from 1900, so 1975 becomes 75, and
// month 5 is June. Noon keeps the day at 06-01 in time zones up to eleven hours either side of
// UTC, which the expected messages rely on.
void set_year(const std::string& path, int year) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = 12;
    const time_t when = ::timegm(&t);
    // utimensat takes the access time first and the modification time second; both get the same
    // moment.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Joins without adding a separator, so "DOCS\GUIDE.TXT" comes out only if the listing itself
// supplies the backslash.
std::vector<std::string> stored(const packer::ProductListing& l) {
    std::vector<std::string> v;
    for (const packer::ProductFile& f : l.files) v.push_back(f.path + f.name);
    return v;
}

// root/ zeta.txt alpha.txt docs/guide.txt docs/api/ref.txt bin/tool.exe empty/
void make_product(const TempDir& d) {
    // zeta.txt is made before alpha.txt and docs before bin, so a listing in order of creation
    // would not pass for one in name order.
    make_folder(d / "root");
    make_file(d / "root/zeta.txt");
    make_file(d / "root/alpha.txt", "alpha");
    make_folder(d / "root/docs");
    make_file(d / "root/docs/guide.txt");
    make_folder(d / "root/docs/api");
    make_file(d / "root/docs/api/ref.txt");
    make_folder(d / "root/bin");
    make_file(d / "root/bin/tool.exe");
    make_folder(d / "root/empty");
}

TEST(ProductFiles, FilesOfAFolderThenItsSubfoldersInNameOrder) {
    TempDir d;
    make_product(d);
    std::string error;
    const auto listing = packer::list_product({d / "root"}, with(true), &error);
    ASSERT_TRUE(listing) << error;
    // The folder given adds no path of its own. Its files come first, then BIN before DOCS, and
    // the files of DOCS before those of its subfolder API.
    EXPECT_EQ(stored(*listing), (std::vector<std::string>{"ALPHA.TXT", "ZETA.TXT", "BIN\\TOOL.EXE",
                                                          "DOCS\\GUIDE.TXT", "DOCS\\API\\REF.TXT"}));
    EXPECT_EQ(listing->files[0].host_path, d / "root/alpha.txt");
    EXPECT_EQ(listing->files[0].size, 5u);
    // No file's stored path can carry an empty folder, so it is reported separately, by its host
    // path.
    EXPECT_EQ(listing->empty_folders, std::vector<std::string>{d / "root/empty"});
    EXPECT_TRUE(listing->renamed.empty());
}

TEST(ProductFiles, WithoutPathsEveryFileInTheArchiveItself) {
    TempDir d;
    make_product(d);
    std::string error;
    const auto listing = packer::list_product({d / "root"}, {}, &error);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(stored(*listing),
              (std::vector<std::string>{"ALPHA.TXT", "ZETA.TXT", "TOOL.EXE", "GUIDE.TXT", "REF.TXT"}));
    // With no paths stored there is no folder to lose, so root/empty is not reported here.
    EXPECT_TRUE(listing->empty_folders.empty());
}

TEST(ProductFiles, FilesNamedKeepTheFolderTheyAreNamedWith) {
    TempDir d;
    make_product(d);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(d.path().c_str()), 0);
    std::string error;
    // The "." part is dropped, and the files stay in the order given: ref.txt comes before
    // zeta.txt although it lies deeper. Unlike a folder given as input, ROOT is stored, since it
    // is part of the name.
    const auto listing = packer::list_product({"root/./docs/api/ref.txt", "root/zeta.txt"}, with(true), &error);
    ASSERT_EQ(::chdir(here), 0);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(stored(*listing), (std::vector<std::string>{"ROOT\\DOCS\\API\\REF.TXT", "ROOT\\ZETA.TXT"}));
}

TEST(ProductFiles, RenamedToUniqueNamesAndListed) {
    TempDir d;
    make_folder(d / "p");
    make_folder(d / "p/Long Folder Name");
    // Both names come down to FIRSTFIL once the space is dropped and eight characters are kept.
    // The second then keeps six characters and takes "~1", which makes eight again: FIRSTF~1.
    make_file(d / "p/Long Folder Name/first file.txt");
    make_file(d / "p/Long Folder Name/firstfile.txt");
    make_folder(d / "p/Long Folder Name/sub");
    make_file(d / "p/Long Folder Name/sub/ok.txt");
    std::string error;
    const auto listing = packer::list_product({d / "p"}, with(true, true), &error);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(stored(*listing), (std::vector<std::string>{"LONGFOLD\\FIRSTFIL.TXT", "LONGFOLD\\FIRSTF~1.TXT",
                                                          "LONGFOLD\\SUB\\OK.TXT"}));
    // One entry for the folder, ahead of its files, and one for each of the two files. sub and
    // ok.txt only change to upper case, so they are not listed, even though their stored path runs
    // through LONGFOLD.
    ASSERT_EQ(listing->renamed.size(), 3u);
    EXPECT_EQ(listing->renamed[0].host_path, d / "p/Long Folder Name");
    EXPECT_EQ(listing->renamed[0].stored, "LONGFOLD\\");
    EXPECT_EQ(listing->renamed[1].host_path, d / "p/Long Folder Name/first file.txt");
    EXPECT_EQ(listing->renamed[1].stored, "LONGFOLD\\FIRSTFIL.TXT");
    EXPECT_EQ(listing->renamed[2].host_path, d / "p/Long Folder Name/firstfile.txt");
    EXPECT_EQ(listing->renamed[2].stored, "LONGFOLD\\FIRSTF~1.TXT");
}

TEST(ProductFiles, SameNameInTwoFoldersRenamedWhenFlat) {
    TempDir d;
    make_folder(d / "p");
    make_folder(d / "p/a");
    make_folder(d / "p/b");
    make_file(d / "p/a/readme.txt");
    make_file(d / "p/b/readme.txt");
    std::string error;
    EXPECT_FALSE(packer::list_product({d / "p"}, {}, &error));
    // The file met second is named first, and the one that already holds the name comes after it.
    EXPECT_EQ(error, d / "p/b/readme.txt" + " and " + d / "p/a/readme.txt" +
                         " would both be stored as README.TXT (--rename gives one another name)");
    // The first file keeps README.TXT. README has six letters, so "~1" fits behind it without a
    // cut.
    const auto listing = packer::list_product({d / "p"}, with(false, true), &error);
    ASSERT_TRUE(listing) << error;
    EXPECT_EQ(stored(*listing), (std::vector<std::string>{"README.TXT", "README~1.TXT"}));
}

struct Refusal {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // gives the input to list
    packer::ProductOptions options;
    std::function<std::string(const TempDir&)> message;
};

const Refusal refusals[] = {
    {"not_an_eight_three_name",
     [](const TempDir& d) {
         make_file(d / "toolongname.txt");
         return d / "toolongname.txt";
     },
     {},
     [](const TempDir& d) { return d / "toolongname.txt" + ": 'toolongname.txt' is not a DOS 8.3 name (--rename gives it one)"; }},
    {"dated_before_1980",
     [](const TempDir& d) {
         // The input is the folder, so the error has to name the file found inside it and not the
         // path that was passed in.
         make_folder(d / "p");
         make_file(d / "p/old.txt");
         set_year(d / "p/old.txt", 1975);
         return d / "p";
     },
     {},
     [](const TempDir& d) {
         return d / "p/old.txt" + ": its date, 1975-06-01, lies outside the years a DOS date holds (1980 to 2107)";
     }},
    {"dated_after_2107",
     [](const TempDir& d) {
         make_file(d / "new.txt");
         // A DOS date keeps the year in seven bits counted from 1980, so the last one is 1980 +
         // 127 = 2107.
         set_year(d / "new.txt", 2110);
         return d / "new.txt";
     },
     {},
     [](const TempDir& d) {
         return d / "new.txt" + ": its date, 2110-06-01, lies outside the years a DOS date holds (1980 to 2107)";
     }},
    {"fifo_in_a_folder",
     [](const TempDir& d) {
         make_folder(d / "p");
         ::mkfifo((d / "p/pipe").c_str(), 0644);
         return d / "p";
     },
     {},
     [](const TempDir& d) { return d / "p/pipe" + ": not a regular file or folder"; }},
    {"folder_that_contains_itself",
     [](const TempDir& d) {
         make_folder(d / "p");
         // The link made below points from p/sub back to p, so a walk that followed it would go
         // through p/sub/up/sub/up without end.
         make_folder(d / "p/sub");
         (void)::symlink("..", (d / "p/sub/up").c_str());
         return d / "p";
     },
     with(true),
     [](const TempDir& d) { return d / "p/sub/up" + ": the folder contains itself (through a link)"; }},
    {"larger_than_an_entry",
     [](const TempDir& d) {
         // The file starts empty and is then extended to one byte over the limit, so no 30 MB need
         // be written.
         make_file(d / "big.dat", "");
         (void)::truncate((d / "big.dat").c_str(), 30081024);
         return d / "big.dat";
     },
     {},
     [](const TempDir& d) {
         return d / "big.dat" + " is 30081024 bytes; an archive entry holds at most 30081023";
     }},
    {"missing",
     [](const TempDir& d) { return d / "nothing.txt"; },
     {},
     [](const TempDir& d) { return d / "nothing.txt" + ": No such file or directory"; }},
    {"absolute_path_stored",
     [](const TempDir& d) {
         // The absolute path is refused for a file named directly; the walks above take an
         // absolute folder with paths on, because nothing of that folder's own path is stored.
         make_file(d / "a.txt");
         return d / "a.txt";
     },
     with(true),
     [](const TempDir& d) { return d / "a.txt" + ": --paths stores the folders of files named by relative paths only"; }},
    {"stored_path_over_79_bytes",
     [](const TempDir& d) {
         std::string p = d / "p";
         make_folder(p);
         // Each level adds eight letters and a backslash, nine bytes. Eight levels make 72 and
         // still fit; the ninth makes 81, over 79, so the error names that folder and not a.txt.
         for (int i = 0; i < 9; ++i) {
             p += "/FOLDER0" + std::to_string(i);
             make_folder(p);
         }
         make_file(p + "/a.txt");
         return d / "p";
     },
     with(true),
     [](const TempDir& d) {
         std::string host = d / "p", path;
         for (int i = 0; i < 9; ++i) {
             host += "/FOLDER0" + std::to_string(i);
             path += "FOLDER0" + std::to_string(i) + "\\";
         }
         return host + ": the stored path " + path + " is longer than 79 bytes";
     }},
    {"file_and_folder_of_one_name",
     [](const TempDir& d) {
         make_folder(d / "p");
         // Needs a host file system that tells data from DATA. Both become DATA in upper case, and
         // since files are listed before subfolders, the folder is the one that clashes and is
         // named first.
         make_file(d / "p/data");
         make_folder(d / "p/DATA");
         make_file(d / "p/DATA/x.txt");
         return d / "p";
     },
     with(true),
     [](const TempDir& d) {
         return d / "p/DATA" + " and " + d / "p/data" + " would both be stored as DATA (--rename gives one another name)";
     }},
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ProductRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ProductRefusals, RefusedWithTheFileNamed) {
    const Refusal& r = GetParam();
    TempDir d;
    const std::string input = r.make(d);
    std::string error;
    EXPECT_FALSE(packer::list_product({input}, r.options, &error));
    EXPECT_EQ(error, r.message(d));
}

INSTANTIATE_TEST_SUITE_P(Product, ProductRefusals, ::testing::ValuesIn(refusals),
                         test_support::CaseName());

TEST(ProductFiles, AboveWherePathStartsRefused) {
    TempDir d;
    make_folder(d / "p");
    // The file exists, so the refusal comes from the ".." and not from a missing file.
    make_file(d / "a.txt");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir((d / "p").c_str()), 0);
    std::string error;
    // Only the yes or no is kept here, so that the working directory is restored before a check
    // can fail.
    const bool listed = packer::list_product({"../a.txt"}, with(true), &error).has_value();
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_FALSE(listed);
    EXPECT_EQ(error, "../a.txt: --paths cannot store a folder above where the path starts (\"..\")");
}

}  // namespace
