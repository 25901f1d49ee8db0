// `tallyset web`: the site it writes for a disk or a disk set, the bundle
// the page's emulator starts from, and what it refuses. The page itself runs
// in a browser in tests/web/; here the files are checked, with a stand-in
// for the npm install whose files are copied as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/web_modules.h"
#include "tests/tools/tool_runner.h"

namespace {

using tool_test::tallyset;
namespace fs = std::filesystem;

using test_support::emulator_files;

// CRC-32 bit by bit, as zip defines it.
uint32_t crc32_bitwise(const std::string& bytes) {
    // The register starts with all bits set and is inverted on return. For empty data the loop
    // does nothing and the result is ~0xFFFFFFFF = 0, which is the CRC the empty READ.ME must
    // carry.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Bits go through lowest first. When a 1 is shifted out, the polynomial, written in
        // reversed bit order to match, is XORed in.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    }
    return ~c;
}

// Zip fields are little-endian, so the bytes are taken from the last to the first: 50 4B 03 04
// gives 0x04034B50. at() throws past the end, so a zip that is too short fails the test instead of
// being read out of bounds.
uint32_t get(const std::string& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    return v;
}

// A zip of stored entries read back: its entries in order, each checked
// against its CRC, and the central directory checked to list them all.
std::vector<std::pair<std::string, std::string>> unzip(const std::string& zip) {
    std::vector<std::pair<std::string, std::string>> entries;
    size_t at = 0;
    // A local header has 30 fixed bytes. Their presence is checked before the signature is read,
    // and the loop ends at the first other signature, which must then be the central directory.
    while (at + 30 <= zip.size() && get(zip, at, 4) == 0x04034B50) {
        // Method 0 means the bytes are stored as they are. That lets the data be compared
        // directly, and it is why packed and unpacked size must be equal below.
        EXPECT_EQ(get(zip, at + 8, 2), 0u) << "stored";
        const uint32_t crc = get(zip, at + 14, 4);
        const uint32_t size = get(zip, at + 18, 4);
        EXPECT_EQ(get(zip, at + 22, 4), size);
        const uint32_t name_length = get(zip, at + 26, 2);
        const uint32_t extra = get(zip, at + 28, 2);
        std::string name = zip.substr(at + 30, name_length);
        std::string data = zip.substr(at + 30 + name_length + extra, size);
        EXPECT_EQ(crc32_bitwise(data), crc) << name;
        // The next header follows the data at once. For A/INSTALL.COM holding "installer" the step
        // is 30 + 13 + 0 + 9 = 52 bytes when there is no extra field.
        at += 30 + name_length + extra + size;
        entries.emplace_back(std::move(name), std::move(data));
    }
    EXPECT_EQ(get(zip, at, 4), 0x02014B50u) << "the central directory follows the entries";
    // The end record has 22 bytes when it carries no comment, so it is looked for at exactly that
    // distance from the end. A bundle with a zip comment or trailing bytes fails the signature
    // check below.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(get(zip, end, 4), 0x06054B50u);
    // This is the total number of entries as the end record gives it. An entry written but not
    // counted there, or the other way round, fails here.
    EXPECT_EQ(get(zip, end + 10, 2), entries.size());
    EXPECT_EQ(get(zip, end + 16, 4), at) << "where the central directory starts";
    return entries;
}

class WebSite : public testing::Test {
protected:
    void SetUp() override {
        NEED_TOOL();
        test_support::write_stand_in_modules(modules());
    }

    std::string modules() const { return here / "node_modules"; }

    // A disk folder with these files (name -> bytes).
    std::string disk(const std::string& name, const std::map<std::string, std::string>& files) const {
        const std::string folder = here / name;
        for (const auto& [file, bytes] : files) {
            // A name may hold a subfolder, as SUB/DEEP.TXT does, so the parent of each file is
            // made before the file is written.
            fs::create_directories(fs::path(folder / fs::path(file)).parent_path());
            e2e::write_file(folder + "/" + file, bytes);
        }
        // Needed when the map is empty, since the loop above then makes no folder at all.
        fs::create_directories(folder);
        return folder;
    }

    // The tool runs in the temporary folder, so tests can give short relative names such as dist
    // and site, and the messages they compare hold those names and not the full temporary path.
    e2e::Outcome web(std::vector<std::string> args) const {
        args.insert(args.begin(), "web");
        args.push_back("--modules");
        args.push_back(modules());
        return tallyset(args, here.path());
    }

    // The site's bundle: there must be exactly one, named after its content.
    std::pair<std::string, std::vector<std::pair<std::string, std::string>>> bundle(const std::string& site) const {
        std::string name;
        for (const auto& e : fs::directory_iterator(site)) {
            const std::string f = e.path().filename().string();
            // The length is tested first so that the subtraction in substr cannot wrap round for
            // short names. A file called just .jsdos does not count as a bundle.
            if (f.size() > 6 && f.substr(f.size() - 6) == ".jsdos") {
                EXPECT_EQ(name, "") << "a second bundle " << f;
                name = f;
            }
        }
        EXPECT_NE(name, "") << "no bundle in " << site;
        // EXPECT_NE records a failure but does not stop the function, so without a bundle an empty
        // list is returned here instead of trying to read the folder itself as a file.
        return {name, name.empty() ? decltype(unzip("")){} : unzip(e2e::read_file(site + "/" + name))};
    }

    e2e::TempDir here;
};

// For lookups by name only. The map loses the order of the entries and folds equal names into one,
// so a test that cares about order must compare the vector, as
// OneDiskIsDriveAAndTheStartRunsInstall does.
std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>>& entries) {
    return {entries.begin(), entries.end()};
}

TEST_F(WebSite, OneDiskIsDriveAAndTheStartRunsInstall) {
    // The lower-case name must come out as SCRIBX.EXE, and the empty file must still get its
    // entry.
    const std::string d = disk("dist", {{"INSTALL.COM", "installer"}, {"scribx.exe", "archive"}, {"READ.ME", ""}});
    const e2e::Outcome o = web({"dist", "-o", "site"});
    ASSERT_EQ(o.code, 0) << o.err;
    const auto [name, entries] = bundle(here / "site");
    EXPECT_EQ(o.out, "tallyset web: site: index.html and " + name + " (1 disk); serve it over HTTP\n");
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.first);
    // Names as DOS shows them, in DOS order; C: empty; Y:, the page's, with
    // the break check.
    EXPECT_EQ(names, (std::vector<std::string>{".jsdos/", ".jsdos/dosbox.conf", "A/", "A/INSTALL.COM", "A/READ.ME",
                                               "A/SCRIBX.EXE", "C/", "PAGE/", "PAGE/CTRLBRK.COM"}));
    const auto files = as_map(entries);
    EXPECT_EQ(files.at("A/INSTALL.COM"), "installer");
    EXPECT_EQ(files.at("A/SCRIBX.EXE"), "archive");
    const std::string& conf = files.at(".jsdos/dosbox.conf");
    // The whole block is searched for as one string, which fixes the order too: the drives are
    // mounted before Y:\CTRLBRK is called, and FINISHED is written only after the INSTALL line.
    EXPECT_NE(conf.find("[autoexec]\n@echo off\nmount a A -t floppy\nmount c C\nmount y PAGE\nY:\\CTRLBRK\na:\n"
                        "INSTALL\n"
                        "echo done>Y:\\FINISHED\n"),
              std::string::npos)
        << conf;
}

TEST_F(WebSite, EverySiteFileIsThere) {
    disk("dist", {{"INSTALL.COM", "installer"}});
    // The title holds <, >, & and a double quote, each of which has to appear escaped in the page.
    ASSERT_EQ(web({"dist", "-o", "site", "--title", "Ledger <2> & \"Co\""}).code, 0);
    for (const auto& [from, to] : emulator_files)
        EXPECT_EQ(e2e::read_file(here / "site/" + to), "the npm file " + from + "\n") << to;
    const std::string index = e2e::read_file(here / "site/index.html");
    const std::string name = bundle(here / "site").first;
    EXPECT_NE(index.find("<title>Ledger &lt;2&gt; &amp; &quot;Co&quot;</title>"), std::string::npos) << index;
    EXPECT_NE(index.find("data-bundle=\"" + name + "\" data-disks=\"1\""), std::string::npos) << index;
    // The title given holds no @, so one found here can only come from the page template.
    EXPECT_EQ(index.find('@'), std::string::npos) << "a placeholder left: " << index;
    EXPECT_NE(e2e::read_file(here / "site/page.js").find("pathPrefix"), std::string::npos);
    EXPECT_NE(e2e::read_file(here / "site/page.css"), "");
}

TEST_F(WebSite, SetHasEveryDiskForTheDiskChanges) {
    disk("set/DISK1", {{"INSTALL.COM", "installer"}, {"SCRIBX1.EXE", "one"}});
    // The folder name in lower case must be taken as disk 2 all the same.
    disk("set/disk2", {{"SCRIBX2.EXE", "two"}, {"SUB/DEEP.TXT", "deep"}});
    disk("set/DISK3", {{"SCRIBX3.EXE", "three"}});
    const e2e::Outcome o = web({"set", "-o", "site"});
    ASSERT_EQ(o.code, 0) << o.err;
    const auto [name, entries] = bundle(here / "site");
    EXPECT_NE(o.out.find("(3 disks)"), std::string::npos) << o.out;
    const auto files = as_map(entries);
    EXPECT_EQ(files.count("A/INSTALL.COM"), 1u);
    EXPECT_EQ(files.count("A/SCRIBX2.EXE"), 0u) << "only disk 1 is in drive A: at the start";
    EXPECT_EQ(files.at("DISKS/1/SCRIBX1.EXE"), "one");
    EXPECT_EQ(files.at("DISKS/2/SCRIBX2.EXE"), "two");
    EXPECT_EQ(files.at("DISKS/2/SUB/DEEP.TXT"), "deep");
    EXPECT_EQ(files.at("DISKS/3/SCRIBX3.EXE"), "three");
    EXPECT_NE(e2e::read_file(here / "site/index.html").find("data-disks=\"3\""), std::string::npos);
}

TEST_F(WebSite, DisksGivenOneByOne) {
    disk("first", {{"INSTALL.COM", "installer"}});
    disk("second", {{"DATA.TXT", "two"}});
    // The order of the operands gives the disk numbers, whatever the folders are called: second
    // becomes DISKS/2.
    ASSERT_EQ(web({"first", "second", "-o", "site"}).code, 0);
    EXPECT_EQ(as_map(bundle(here / "site").second).at("DISKS/2/DATA.TXT"), "two");
}

// js-dos keeps a bundle in the browser's storage by its name: a changed disk
// must give a new name, the same disks the same name.
TEST_F(WebSite, BundleNamedAfterItsContent) {
    disk("dist", {{"INSTALL.COM", "installer"}, {"DATA.TXT", "version 1"}});
    ASSERT_EQ(web({"dist", "-o", "site"}).code, 0);
    const std::string first = bundle(here / "site").first;
    // Writing the same disk to another folder shows that the name depends on neither the output
    // folder nor the run.
    ASSERT_EQ(web({"dist", "-o", "again"}).code, 0);
    EXPECT_EQ(bundle(here / "again").first, first);
    e2e::write_file(here / "dist/DATA.TXT", "version 2");
    ASSERT_EQ(web({"dist", "-o", "site"}).code, 0) << "a site made before is replaced";
    const auto [second, entries] = bundle(here / "site");
    EXPECT_NE(second, first);
    EXPECT_EQ(as_map(entries).at("A/DATA.TXT"), "version 2");
    EXPECT_FALSE(fs::exists(here / "site/" + first)) << "the old bundle stays behind";
}

struct RefusalCase {
    const char* name;
    std::map<std::string, std::string> files;  // below the folder given
    std::string before;                        // made first: "file" or "folder" as the output
    const char* message;                       // standard error, after "tallyset web: "
};

// GoogleTest finds this function by its name and parameter type and uses it to show a case by its
// name; otherwise it would dump the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WebRefusal : public WebSite, public testing::WithParamInterface<RefusalCase> {};

// Each refusal names the cause, exits 1 and writes nothing: no site, no
// part-made folder, and an output that was there stays as it was.
TEST_P(WebRefusal, NamesTheCauseAndWritesNothing) {
    const RefusalCase& c = GetParam();
    disk("in", c.files);
    if (c.before == "file") e2e::write_file(here / "out", "mine");
    // The comma operator makes the folder before the file is written into it. NOTES.TXT is no part
    // of a site, so the tool has to leave this folder alone.
    if (c.before == "folder") e2e::write_file((fs::create_directories(here / "out"), here / "out/NOTES.TXT"), "mine");
    // Taken after the input and any earlier output are in place, so the comparison below shows
    // just what the run itself added or removed.
    const auto listing_before = e2e::files_below(here.path());
    const e2e::Outcome o = web({"in", "-o", "out"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, std::string("tallyset web: ") + c.message + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(e2e::files_below(here.path()), listing_before);
    EXPECT_FALSE(fs::exists(here / "out.tallyset-part"));
}

// The files of the first six cases break a rule for disks; the last two use a sound disk, so that
// only the output can be refused. readme.text, for example, fails because its extension has four
// letters. TwoNamesOneToDos needs a file system that tells upper case from lower case, since both
// names must exist side by side.
INSTANTIATE_TEST_SUITE_P(
    Tool, WebRefusal,
    testing::ValuesIn(std::vector<RefusalCase>{
        {"NoInstallerNorDiskFolders", {{"README.TXT", "x"}}, "",
         "the folder in holds neither INSTALL.COM (one disk) nor the disk folders DISK1, DISK2 ... (a set)"},
        {"FirstDiskWithoutInstaller", {{"DISK1/SCRIBX1.EXE", "x"}, {"DISK2/SCRIBX2.EXE", "y"}}, "",
         "the first disk, in/DISK1, holds no INSTALL.COM"},
        {"GapInTheDiskFolders", {{"DISK1/INSTALL.COM", "x"}, {"DISK3/SCRIBX3.EXE", "y"}}, "",
         "the folder in holds DISK3 but not DISK2: the disk folders are numbered from 1 without gaps"},
        {"NameDosCannotHold", {{"INSTALL.COM", "x"}, {"readme.text", "y"}}, "",
         "the disk file in/readme.text has no DOS name (up to 8 letters, digits or _-!#$%&'()@^`{}~, "
         "optionally a dot and up to 3 more, not a device name)"},
        {"DeviceName", {{"INSTALL.COM", "x"}, {"CON.TXT", "y"}}, "",
         "the disk file in/CON.TXT has no DOS name (up to 8 letters, digits or _-!#$%&'()@^`{}~, "
         "optionally a dot and up to 3 more, not a device name)"},
        {"TwoNamesOneToDos", {{"INSTALL.COM", "x"}, {"data.txt", "y"}, {"DATA.TXT", "z"}}, "",
         "the disk folder in holds DATA.TXT and data.txt, one name to DOS"},
        {"OutputIsAFile", {{"INSTALL.COM", "x"}}, "file", "out exists and is not a folder"},
        {"OutputIsSomeoneElsesFolder", {{"INSTALL.COM", "x"}}, "folder",
         "out is a folder that does not hold a site of `tallyset web`; not replaced"},
    }),
    test_support::CaseName());

TEST_F(WebSite, EmulatorNotInstalled) {
    disk("dist", {{"INSTALL.COM", "installer"}});
    fs::remove(modules() + "/emulators/dist/wdosbox.wasm");
    const e2e::Outcome o = web({"dist", "-o", "site"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "tallyset web: the emulator file " + modules() +
                         "/emulators/dist/wdosbox.wasm is missing: scripts/setup installs js-dos with npm into the "
                         "build's web/node_modules (or name another node_modules with --modules)\n");
    EXPECT_FALSE(fs::exists(here / "site"));
}

}  // namespace
