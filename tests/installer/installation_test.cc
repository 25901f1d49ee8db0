// Whole installations headless on the host PC: INSTALL.COM from drive A:
// runs the self-extracting SCRIBX.EXE (made with `tallyset sfx` from an
// archive built here) or COPY through the kit's command interpreter, and the
// installed files are compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/installer/program_runner.h"
#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_services.h"

namespace {

using installer_testing::build_dir;
using installer_testing::read_file;
using installer_testing::run_program;
using installer_testing::temp_folder;
using installer_testing::write_file;
using test_support::ArchiveBuilder;
using test_support::visible;

// The text rows and final state of a dump. Attributes and cursor are left out, as these tests are
// about the installed files.
struct Screen {
    std::vector<std::string> rows;
    std::string keys, drive, directory, beeps;
    // Looks for the row anywhere, because the output of the archive program or COPY shifts the
    // installer's own lines. The whole row must match, including a leading space.
    bool shows(const std::string& row) const {
        for (const std::string& r : rows) {
            if (r == row) return true;
        }
        return false;
    }
    // The whole screen, for failure messages.
    std::string text() const {
        std::string t;
        for (const std::string& r : rows) t += r + "\n";
        return t;
    }
};

// A label counts wherever it stands. Other lines are kept as rows only until "attributes"; the hex
// cells after it and the cursor line are dropped.
Screen parse(const std::string& dump) {
    Screen s;
    std::istringstream in(dump);
    std::string line;
    bool cells = false;
    while (std::getline(in, line)) {
        if (line == "attributes") cells = true;
        else if (line.rfind("keys", 0) == 0) s.keys = line.size() > 4 ? line.substr(5) : "";
        else if (line.rfind("drive ", 0) == 0) s.drive = line.substr(6);
        else if (line.rfind("directory ", 0) == 0) s.directory = line.substr(10);
        else if (line.rfind("beeps ", 0) == 0) s.beeps = line.substr(6);
        else if (!cells && line.rfind("cursor ", 0) != 0) s.rows.push_back(line);
    }
    return s;
}

const std::string readme = "SCRIBTEK\r\nA demo product.\r\n";
const std::string data(3000, '\x5A');

// Holds a distribution folder as drive A: and an empty target as C:, both in a temporary folder of
// the test's own. A test configures INSTALL.COM, fills the distribution disk, runs the installer
// and then looks at the target folder.
class Installation : public testing::Test {
protected:
    std::string dir, dist, disk_c;
    std::vector<std::string> env;

    void SetUp() override {
        if (build_dir().empty()) GTEST_SKIP() << "TALLYSET_BUILD_DIR is not set";
        // The archive and COPY are both started through the command interpreter, so without it no
        // installation could succeed. The tests are skipped instead of failing.
        if (!std::filesystem::exists(build_dir() + "/programs/command")) {
            GTEST_SKIP() << "the kit's command interpreter is not built";
        }
        dir = temp_folder();
        dist = dir + "/dist";
        disk_c = dir + "/c";
        std::filesystem::create_directories(dist);
        std::filesystem::create_directories(disk_c);
        std::filesystem::copy_file(build_dir() + "/INSTALL.COM", dist + "/INSTALL.COM");
        // The order matters: the disk set tests take env[1], the screen entry, and build their own
        // list of drives.
        env = {"TALLYSET_DRIVES=A=" + dist + ";C=" + disk_c, "TALLYSET_SCREEN=" + dir + "/screen"};
    }
    // Changes the copy on the distribution disk unless another file is given. It must be called
    // before run(), and a failure here does not end the calling test.
    void settings(const std::vector<std::string>& assignments, const std::string& file = "") {
        std::vector<std::string> args = {"settings", file.empty() ? dist + "/INSTALL.COM" : file, "--set"};
        args.insert(args.end(), assignments.begin(), assignments.end());
        auto r = run_program(build_dir() + "/tallyset", args, dir, "");
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // A self-extracting file on the distribution disk.
    void sfx(const std::string& name, const ArchiveBuilder& archive) {
        // The plain archive stays outside the distribution folder, so only the finished program is
        // on drive A:. Each call overwrites the archive of the one before.
        write_file(dir + "/archive", archive.bytes());
        auto r = run_program(build_dir() + "/tallyset", {"sfx", dir + "/archive", "-o", dist + "/" + name}, dir, "");
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The exit code is expected to be 0 even when the installation is canceled, so a test has to
    // tell success from the screen and the files.
    Screen run(const std::string& keys, const std::string& program = "") {
        std::string p = program.empty() ? dist + "/INSTALL.COM" : program;
        auto r = run_program(p, {}, dist, keys, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return parse(read_file(dir + "/screen"));
    }
};

TEST_F(Installation, ArchiveModeExtractsIntoTheTarget) {
    // The default archive name is SCRIBX, so this file is found without changing the settings.
    sfx("SCRIBX.EXE", ArchiveBuilder().stored("READ.ME", readme).stored("DATA.BIN", data).end_marker().closing());
    Screen s = run("\rY");
    EXPECT_TRUE(s.shows("Installation Completed!")) << s.text();
    EXPECT_TRUE(s.shows(" Type SCRIBTEK (and press ENTER) to start...")) << s.text();
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/READ.ME"), readme);
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/DATA.BIN"), data);
    // By default the installer leaves the user in the new directory.
    EXPECT_EQ(s.drive, "C:");
    EXPECT_EQ(s.directory, "\\SCRIBX");
    // A single disk needs no prompt, and the beeps come with the prompts.
    EXPECT_EQ(s.beeps, "0");
}

TEST_F(Installation, StartedFromASubdirectoryRunsTheArchiveInTheRoot) {
    sfx("SCRIBX.EXE", ArchiveBuilder().stored("READ.ME", readme).end_marker().closing());
    std::filesystem::create_directory(dist + "/SUB");
    // Moved rather than copied: the program is now in SUB while the archive stays in the root of
    // A:. An installer that looked beside itself would not find it.
    std::filesystem::rename(dist + "/INSTALL.COM", dist + "/SUB/INSTALL.COM");
    Screen s = run("\rY", dist + "/SUB/INSTALL.COM");
    EXPECT_TRUE(s.shows("Installation Completed!")) << s.text();
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/READ.ME"), readme);
}

TEST_F(Installation, ThreeDisksPromptForTheSecondAndThird) {
    // The disk number is appended to the archive name, so disk 2 runs DISK2.EXE.
    settings({"archive_name=DISK", "disk_count=3", "keystroke_text=dir", "execute_keys=Y"});
    for (int n = 1; n <= 3; ++n) {
        std::string name = "PART" + std::to_string(n) + ".TXT";
        sfx("DISK" + std::to_string(n) + ".EXE",
            ArchiveBuilder().stored(name, "disk " + std::to_string(n) + "\r\n").end_marker().closing());
    }
    // ENTER and Y start the installation, ENTER answers the prompt for disk 2 and a space the one
    // for disk 3, so a key other than ENTER continues too. All three archives are in the same
    // folder, so no disk has to be changed.
    Screen s = run("\rY\r ");
    EXPECT_TRUE(s.shows("Insert DISK 2 then press ENTER.")) << s.text();
    EXPECT_TRUE(s.shows("Insert DISK 3 then press ENTER.")) << s.text();
    // One beep for each of the two prompts.
    EXPECT_EQ(s.beeps, "2");
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(read_file(disk_c + "/SCRIBX/PART" + std::to_string(n) + ".TXT"),
                  "disk " + std::to_string(n) + "\r\n");
    }
    EXPECT_EQ(s.keys, "0044 0049 0052 000D");
}

TEST_F(Installation, FailingArchiveProgramCancelsNamingTheDisk) {
    // Keystrokes are configured so that the empty buffer at the end means something: a canceled
    // installation must not leave them.
    settings({"keystroke_text=dir", "execute_keys=Y"});
    test_support::HeaderFields bad;
    bad.name = "BAD.TXT";
    // Both sizes match the four bytes of "data", so the checksum is the only thing that can make
    // the extraction fail.
    bad.packed_size = 4;
    bad.unpacked_size = 4;
    bad.crc = 0x1234;  // not the CRC of the data
    sfx("SCRIBX.EXE", ArchiveBuilder().entry(bad, "data").end_marker().closing());
    Screen s = run("\rY");
    EXPECT_TRUE(s.shows("Installation Canceled!")) << s.text();
    // The disk is numbered even when there is only one, and the full path of the program is shown.
    EXPECT_TRUE(s.shows(" ERROR!  DISK 1 failed to install: A:\\SCRIBX.EXE")) << s.text();
    EXPECT_FALSE(s.shows("Installation Completed!"));
    EXPECT_EQ(s.keys, "");
}

TEST_F(Installation, CopyModeWithoutExitInTarget) {
    // The empty archive name selects COPY.
    settings({"archive_name=", "exit_in_target=N"});
    write_file(dist + "/READ.ME", readme);
    Screen s = run("\rY");
    EXPECT_TRUE(s.shows("Installation Completed!")) << s.text();
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/READ.ME"), readme);
    // COPY takes everything on the disk, the installer included. It is compared with the
    // configured copy, which differs from the one in the build folder.
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/INSTALL.COM"), read_file(dist + "/INSTALL.COM"));
    // With exit_in_target=N the user is back in the root of the drive the installer came from.
    EXPECT_EQ(s.drive, "A:");
    EXPECT_EQ(s.directory, "\\");
}

TEST_F(Installation, CopyModeWithExitInTarget) {
    // exit_in_target keeps its default here, which ends in the target directory as "Y" does.
    settings({"archive_name="});
    write_file(dist + "/READ.ME", readme);
    Screen s = run("\rY");
    EXPECT_EQ(read_file(disk_c + "/SCRIBX/READ.ME"), readme);
    EXPECT_EQ(s.drive, "C:");
    EXPECT_EQ(s.directory, "\\SCRIBX");
}

// A product over three disks in one drive A:, changed with CTRL-F4 (the
// sequence a terminal sends for it, here in standard input) when INSTALL
// asks for the next disk. A flat product names each disk's self-extractor
// by its number; a product with folders has SCRIBX.EXE on every disk and
// the archive name "SCRIBX /P", so that INSTALL's disk number falls into
// the switch word.
struct DiskFile {
    std::string folder;  // as stored in the path record ("DOCS\\"), "" for none
    std::string name;
    std::string bytes;
};

// The archive name and the numbering must agree. "SCRIBX" becomes SCRIBX1 for disk 1, so the files
// are numbered; "SCRIBX /P" becomes "SCRIBX /P1", so the file is SCRIBX.EXE on each disk. There
// must be three disks, because the test sets disk_count=3.
struct DiskSetCase {
    const char* name;
    const char* archive_name;
    bool numbered;       // SCRIBX1.EXE, SCRIBX2.EXE ... rather than SCRIBX.EXE on each
    bool at_the_prompt;  // run from `tallyset dos --drive ...` rather than INSTALL alone
    std::vector<std::vector<DiskFile>> disks;
};

const std::string ctrl_f4 = "\x1b[1;5S";

class DiskSet : public Installation, public testing::WithParamInterface<DiskSetCase> {};

// Builds the three disks of a case, installs from them with a disk change before each prompt is
// answered, and compares the target folder with the files that went into the archives.
TEST_P(DiskSet, EveryDiskIsInstalledAfterCtrlF4) {
    const DiskSetCase& k = GetParam();
    // No keystrokes are configured, so a key left in the buffer at the end can only come from the
    // typed input.
    settings({std::string("archive_name=") + k.archive_name, "disk_count=3", "keystroke_text=", "execute_keys=N"});
    std::vector<std::string> folders;
    // What must be installed: path below the target, with forward slashes, and contents.
    std::map<std::string, std::string> product;
    for (size_t d = 0; d < k.disks.size(); ++d) {
        // Disk 1 is the distribution folder, since INSTALL.COM starts from there. The others get
        // folders of their own, disk2 and disk3, so their archives cannot be reached without a
        // disk change.
        const std::string folder = d == 0 ? dist : dir + "/disk" + std::to_string(d + 1);
        std::filesystem::create_directories(folder);
        folders.push_back(folder);
        ArchiveBuilder archive;
        for (const DiskFile& f : k.disks[d]) archive.stored(f.name, f.bytes);
        // All the files come first, then the end marker, then the path records, and the closing
        // last.
        archive.end_marker();
        for (size_t e = 0; e < k.disks[d].size(); ++e) {
            const DiskFile& f = k.disks[d][e];
            if (!f.folder.empty()) archive.path(static_cast<uint16_t>(e + 1), f.folder);
            std::string installed = f.folder + f.name;
            // DOCS\GUIDE.TXT becomes DOCS/GUIDE.TXT, the form in which the host lists the
            // installed file.
            for (char& c : installed) c = c == '\\' ? '/' : c;
            product[installed] = f.bytes;
        }
        archive.closing();
        write_file(dir + "/archive", archive.bytes());
        const std::string exe = k.numbered ? "SCRIBX" + std::to_string(d + 1) + ".EXE" : "SCRIBX.EXE";
        auto r = run_program(build_dir() + "/tallyset", {"sfx", dir + "/archive", "-o", folder + "/" + exe}, dir, "");
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // For each prompt CTRL-F4 comes before ENTER. The other way round, the installer would go on
    // with the old disk still in the drive.
    const std::string keys = "\rY" + ctrl_f4 + "\r" + ctrl_f4 + "\r";
    installer_testing::ProgramRun r;
    if (k.at_the_prompt) {
        std::vector<std::string> args = {"dos"};
        // Naming A: several times gives one drive a stack of disks, in the order given.
        for (const std::string& f : folders) args.insert(args.end(), {"--drive", "A=" + f});
        args.insert(args.end(), {"--drive", "C=" + disk_c, "-c", "A:\\INSTALL"});
        // EXIT leaves the command prompt once INSTALL is done. The drives come from the arguments,
        // so only the screen entry is passed in the environment.
        r = run_program(build_dir() + "/tallyset", args, dist, keys + "EXIT\r", {env[1]});
    } else {
        std::string drives = "TALLYSET_DRIVES=";
        // The same stack of disks for INSTALL alone, as repeated A= entries in the variable.
        for (const std::string& f : folders) drives += "A=" + f + ";";
        r = run_program(dist + "/INSTALL.COM", {}, dist, keys, {drives + "C=" + disk_c, env[1]});
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Screen s = parse(read_file(dir + "/screen"));
    EXPECT_TRUE(s.shows("Insert DISK 2 then press ENTER.")) << s.text();
    EXPECT_TRUE(s.shows("Insert DISK 3 then press ENTER.")) << s.text();
    EXPECT_TRUE(s.shows("Installation Completed!")) << s.text();
    EXPECT_EQ(s.keys, "") << "CTRL-F4 went into the keyboard buffer";
    std::map<std::string, std::string> installed;
    const std::string target = disk_c + "/SCRIBX";
    // Only files are collected, at any depth. A folder shows up through the paths of the files in
    // it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(target))
        if (e.is_regular_file()) installed[std::filesystem::relative(e.path(), target).string()] = read_file(e.path());
    // Comparing the whole maps finds a missing file, an extra one and changed contents alike.
    EXPECT_EQ(installed, product);
}

// The flat product includes a file of zero bytes. In the product with folders, DOCS appears on two
// disks, so the second disk extracts into a directory that is already there, and DATA\DEEP needs
// two levels.
INSTANTIATE_TEST_SUITE_P(
    Installation, DiskSet,
    testing::Values(
        DiskSetCase{"flat_product_numbered_archives",
                    "SCRIBX",
                    true,
                    false,
                    {{{"", "READ.ME", readme}, {"", "EMPTY.TXT", ""}},
                     {{"", "DATA.BIN", data}},
                     {{"", "LAST.TXT", "on the third disk\r\n"}, {"", "MORE.BIN", std::string(700, '\x01')}}}},
        DiskSetCase{"product_with_folders_one_name_at_the_prompt",
                    "SCRIBX /P",
                    false,
                    true,
                    {{{"", "READ.ME", readme}, {"DOCS\\", "GUIDE.TXT", "guide\r\n"}},
                     {{"BIN\\", "PROG.EXE", data}, {"DOCS\\", "MORE.TXT", "more\r\n"}},
                     {{"DATA\\DEEP\\", "TABLE.BIN", std::string(900, '\x7f')}}}}),
    test_support::CaseName());

}  // namespace
