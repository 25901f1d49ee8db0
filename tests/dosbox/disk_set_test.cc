// Disk sets in `tallyset dosbox`: several floppy images on one letter, the
// first disk in the drive, CTRL-F4 putting the next one in, headless from
// standard input and typed in DOSBox's window. In the first tests each
// disk holds NAME.TXT ("disk N"); PROBE (probe.asm) reads keys in each of
// the ways a program can, and TYPE shows afterwards which disk is in the
// drive. The last ones install a product from a set made by `tallyset disk`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/product_tree.h"

namespace {

using namespace dosbox_testing;

const std::string ctrl_f4 = "\x1b[1;5S";  // as xterm sends it

class DiskSet : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DOSBOX();
        ASSERT_TRUE(std::filesystem::exists(build_path("tests/dosbox/PROBE.COM")));
        std::filesystem::copy_file(build_path("tests/dosbox/PROBE.COM"), drive_c / "PROBE.COM");
    }

    // Drive `letter` with `disks` images; gives the --drive arguments.
    std::vector<std::string> disk_set(char letter, int disks) {
        std::vector<std::string> args;
        for (int n = 1; n <= disks; ++n) {
            const std::string name = std::string(1, letter) + "DISK" + std::to_string(n) + ".IMG";
            floppy_image(images / name, 360, "DISK" + std::to_string(n),
                         {{"NAME.TXT", "disk " + std::to_string(n) + "\r\n"}});
            args.insert(args.end(), {"--drive", std::string(1, letter) + "=" + (images / name)});
        }
        return args;
    }

    // The screen's rows up to the first empty one, one line each.
    static std::string screen(const std::string& dump) {
        std::string text;
        for (size_t row = 1;; ++row) {
            const std::string line = dump_row(dump, row);
            if (line.find_first_not_of(' ') == std::string::npos) return text;
            text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
        }
    }

    TempDir drive_c, images;
};

struct DiskSetCase {
    const char* name;
    std::string actions;  // PROBE's
    std::string keys;
    std::string screen;   // PROBE's rows, then the disk in A:
};

class DiskSetKeys : public DiskSet, public testing::WithParamInterface<DiskSetCase> {};

TEST_P(DiskSetKeys, CtrlF4ChangesTheDiskAndTheProgramReadsTheNextKey) {
    std::vector<std::string> args = disk_set('A', 3);
    ASSERT_FALSE(HasFatalFailure());
    args.insert(args.end(), {"--drive", "C=" + drive_c.path(), "--no-redirect", "-c",
                             "PROBE " + GetParam().actions, "-c", "TYPE A:\\NAME.TXT"});
    const Outcome r = dosbox(args, GetParam().keys);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screen(r.dump), GetParam().screen) << r.dump;
}

INSTANTIATE_TEST_SUITE_P(
    DiskSet, DiskSetKeys,
    testing::Values(
        DiskSetCase{"no_key_first_disk", "k", "b", "[b]\ndisk 1\n"},
        DiskSetCase{"key_without_echo", "k", ctrl_f4 + "b", "[b]\ndisk 2\n"},
        DiskSetCase{"key_with_echo", "e", ctrl_f4 + "b", "bdisk 2\n"},
        DiskSetCase{"line", "l", "a" + ctrl_f4 + "b\n", "[ab]\ndisk 2\n"},
        DiskSetCase{"poll", "w", ctrl_f4 + "b", "[b]\ndisk 2\n"},
        DiskSetCase{"bios_read", "b", ctrl_f4 + "b", "3062\ndisk 2\n"},
        DiskSetCase{"two_changes", "k", ctrl_f4 + ctrl_f4 + "b", "[b]\ndisk 3\n"},
        DiskSetCase{"after_the_last_disk_the_first", "k", ctrl_f4 + ctrl_f4 + ctrl_f4 + "b", "[b]\ndisk 1\n"},
        DiskSetCase{"vt220_sequence", "k", "\x1b[14;5~b", "[b]\ndisk 2\n"},
        DiskSetCase{"ss3_sequence", "k", "\x1bO5Sb", "[b]\ndisk 2\n"},
        // The program still reaches the end of the keys, with the new disk in.
        DiskSetCase{"change_then_end_of_keys", "k", ctrl_f4, "^C\ndisk 2\n"},
        // F4 and SHIFT-F4 are keys of the program.
        DiskSetCase{"other_f4_keys_are_the_programs", "bb", "\x1bOS\x1b[1;2S", "3E00\n5700\ndisk 1\n"}),
    test_support::CaseName());

// DOSBox changes every set at once: the last disk of B: is followed by its first.
TEST_F(DiskSet, EverySetChangesAtOnce) {
    std::vector<std::string> args = disk_set('A', 3);
    const std::vector<std::string> b = disk_set('B', 2);
    ASSERT_FALSE(HasFatalFailure());
    args.insert(args.end(), b.begin(), b.end());
    args.insert(args.end(), {"--drive", "C=" + drive_c.path(), "--no-redirect"});
    for (int i = 0; i < 2; ++i) args.insert(args.end(), {"-c", "PROBE k", "-c", "TYPE A:\\NAME.TXT", "-c", "TYPE B:\\NAME.TXT"});
    const Outcome r = dosbox(args, ctrl_f4 + "a" + ctrl_f4 + "b");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screen(r.dump), "[a]\ndisk 2\ndisk 2\n[b]\ndisk 3\ndisk 1\n") << r.dump;
}

// Without a set the key is DOSBox's, which changes nothing the program sees.
TEST_F(DiskSet, WithoutASetTheKeyIsDropped) {
    std::vector<std::string> args = disk_set('A', 1);
    ASSERT_FALSE(HasFatalFailure());
    args.insert(args.end(), {"--drive", "C=" + drive_c.path(), "--no-redirect", "-c", "PROBE k", "-c",
                             "TYPE A:\\NAME.TXT"});
    const Outcome r = dosbox(args, ctrl_f4 + "b");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screen(r.dump), "[b]\ndisk 1\n") << r.dump;
}

// The new disk starts in its root folder, and the current drive stays.
TEST_F(DiskSet, CurrentDriveStaysAndTheNewDiskIsAtItsRoot) {
    ASSERT_NO_FATAL_FAILURE(
        floppy_image(images / "D1.IMG", 360, "DISK1", {{"NAME.TXT", "disk 1\r\n"}, {"SUB/NAME.TXT", "sub 1\r\n"}}));
    ASSERT_NO_FATAL_FAILURE(floppy_image(images / "D2.IMG", 360, "DISK2", {{"NAME.TXT", "disk 2\r\n"}}));
    const Outcome r = dosbox({"--drive", "A=" + (images / "D1.IMG"), "--drive", "A=" + (images / "D2.IMG"),
                              "--drive", "C=" + drive_c.path(), "--no-redirect", "-c", "A:", "-c", "CD SUB", "-c",
                              "TYPE NAME.TXT", "-c", "C:PROBE k", "-c", "TYPE NAME.TXT"},
                             ctrl_f4 + "b");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(screen(r.dump), "sub 1\n[b]\ndisk 2\n") << r.dump;
    EXPECT_EQ(dump_line(r.dump, "drive"), "A:");
    EXPECT_EQ(dump_line(r.dump, "directory"), "\\");
}

// A program reading a file of the disk in the drive keeps that disk:
// DOSBox drops a drive's open files with the drive (and comes down when
// one is read afterwards). The self-extractor, run from A:, has its own
// file open at its question; the change is refused, the extraction
// finishes from the same disk and the run says why.
TEST_F(DiskSet, NoChangeWhileAFileIsOpenOnTheDrive) {
    ASSERT_TRUE(std::filesystem::exists(build_path("dos/SCRIBX.EXE"))) << "the DOS build is missing";
    TempDir work;
    write_file(work / "SMALL.TXT", "small\r\n");
    write_file(work / "BIG.TXT", std::string(30000, 'x'));
    ASSERT_EQ(host(build_path("tallyset"), {"pack", "-o", work / "a.arc", "SMALL.TXT", "BIG.TXT"}, work.path(), {}, "")
                  .code,
              0);
    ASSERT_EQ(host(build_path("tallyset"), {"sfx", work / "a.arc", "-o", work / "SCRIBX.EXE", "--dos"}, work.path(),
                   {}, "")
                  .code,
              0);
    ASSERT_NO_FATAL_FAILURE(floppy_image(images / "D1.IMG", 360, "DISK1", {{"SCRIBX.EXE", read_file(work / "SCRIBX.EXE")}}));
    ASSERT_NO_FATAL_FAILURE(floppy_image(images / "D2.IMG", 360, "DISK2", {}));
    write_file(drive_c / "SMALL.TXT", "old\r\n");
    const Outcome r = dosbox({"--drive", "C=" + drive_c.path(), "--drive", "A=" + (images / "D1.IMG"), "--drive",
                              "A=" + (images / "D2.IMG"), "-c", "A:\\SCRIBX"},
                             ctrl_f4 + "y");
    EXPECT_EQ(r.err,
              "tallyset dosbox: a disk change failed in DOSBox:\n"
              "DISKSWAP: files are open on drive A:, its disk stays in\n");
    EXPECT_EQ(r.code, 125);
    EXPECT_EQ(read_file(drive_c / "SMALL.TXT"), "small\r\n");
    EXPECT_EQ(read_file(drive_c / "BIG.TXT"), std::string(30000, 'x'));
}

// ---- DOSBox's window ---------------------------------------------------------
// CTRL-F4 typed in the window reaches the disk changer (DOSBox itself would
// take it): the window on a virtual X display (Xvfb), the keys typed with
// xdotool once PROBE waits.

// An X server of its own for the test, on a free display number.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number once it takes connections.
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        char ch;
        while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& display() const { return display_; }  // "" when Xvfb did not start

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST_F(DiskSet, CtrlF4TypedInDosboxsWindow) {
    if (!on_path("Xvfb") || !on_path("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian's xvfb and xdotool packages; scripts/setup "
                        "installs them): DOSBox's window was not tried";
    std::vector<std::string> args = disk_set('A', 2);
    ASSERT_FALSE(HasFatalFailure());
    VirtualDisplay x;
    ASSERT_NE(x.display(), "") << "Xvfb did not start";
    TempDir io;
    const std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                          "DISPLAY=" + x.display(), "TALLYSET_SCREEN=" + (io / "screen"),
                                          "TMPDIR=" + std::filesystem::temp_directory_path().string()};
    std::vector<std::string> argv = {build_path("tallyset"), "dosbox", "--timeout", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--drive", "C=" + drive_c.path(), "-c", "PROBE k", "-c", "TYPE A:\\NAME.TXT"});

    std::future<e2e::Outcome> tool =
        std::async(std::launch::async, [&] { return e2e::run(argv, io.path(), env, ""); });
    // PROBE is in DOSBox's title while it runs; the keys wait in the BIOS
    // buffer until it reads. EXIT closes DOSBox's prompt afterwards.
    const std::vector<std::string> x_env = {env[0], env[1]};
    const e2e::Outcome waited = e2e::run(
        {"/usr/bin/env", "timeout", "30", "xdotool", "search", "--sync", "--name", "Program: *PROBE"}, io.path(),
        x_env, "");
    const e2e::Outcome typed =
        e2e::run({"/usr/bin/env", "xdotool", "key", "ctrl+F4", "b", "e", "x", "i", "t", "Return"}, io.path(), x_env, "");
    const e2e::Outcome r = tool.get();
    EXPECT_EQ(waited.code, 0) << "PROBE did not start in DOSBox's window: " << waited.err;
    EXPECT_EQ(typed.code, 0) << typed.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(screen(read_file(io / "screen")), "[b]\ndisk 2\n") << read_file(io / "screen");
}

// ---- INSTALL over a disk set of floppy images ---------------------------------
// A product made into 360 KB images by `tallyset disk --image`, all of them
// on A:; at "Insert DISK n" CTRL-F4 puts the next disk in and ENTER goes
// on. The installed tree must be the product's, byte for byte. Random
// files do not pack: each 300,000-byte one takes a disk of its own, so the
// product's order puts A.BIN on disk 1, B.BIN on disk 2 and the rest on
// disk 3.

const test_support::ProductTree flat_product = {{"A.BIN", test_support::random_text(300000, 4)},
                                                {"B.BIN", test_support::random_text(300000, 5)},
                                                {"C.BIN", test_support::random_text(300000, 6)},
                                                {"EMPTY.TXT", ""},
                                                {"READ.ME", test_support::prose(3000, 7)}};
// With folders every disk's self-extractor is SCRIBX.EXE, run as
// "SCRIBX /P1" ...: the disks can only be changed in one drive.
const test_support::ProductTree product_with_folders = {{"A.BIN", test_support::random_text(300000, 4)},
                                                        {"READ.ME", test_support::prose(3000, 7)},
                                                        {"DOCS/B.BIN", test_support::random_text(300000, 5)},
                                                        {"DOCS/SUB/C.BIN", test_support::random_text(300000, 6)},
                                                        {"DOCS/SUB/EMPTY.TXT", ""}};

struct InstallCase {
    const char* name;
    const test_support::ProductTree* product;
    std::string keys;
    std::vector<std::string> installed;  // "" for all of the product
};

class InstallFromImages : public testing::TestWithParam<InstallCase> {};

TEST_P(InstallFromImages, InstalledTreeIsTheProductsDisksThatWereIn) {
    SKIP_WITHOUT_DOSBOX();
    const InstallCase& c = GetParam();
    TempDir work;
    test_support::write_tree(work / "product", *c.product);
    const Outcome made = host(build_path("tallyset"),
                              {"disk", "-o", "out", "--disk-size", "360k", "--image", "--default-target", "C:\\PROD",
                               "product"},
                              work.path(), {}, "");
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_TRUE(std::filesystem::exists(work / "out/DISK3.IMG") && !std::filesystem::exists(work / "out/DISK4.IMG"))
        << made.out;
    std::filesystem::create_directories(work / "c");
    std::vector<std::string> args = {"--drive", "C=" + (work / "c")};
    for (int n = 1; n <= 3; ++n) args.insert(args.end(), {"--drive", "A=" + (work / "out/DISK") + std::to_string(n) + ".IMG"});
    args.insert(args.end(), {"-c", "A:", "-c", "INSTALL"});
    const Outcome r = dosbox(args, c.keys);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);

    std::map<std::string, std::string> expected = e2e::files_below(work / "product");
    if (!c.installed.empty()) {
        std::map<std::string, std::string> part;
        for (const std::string& path : c.installed) part[path] = expected[path];
        expected = part;
    }
    const std::map<std::string, std::string> got = e2e::files_below(work / "c/PROD");
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
        const auto it = got.find(path);
        if (it == got.end())
            ADD_FAILURE() << path << " was not installed";
        else
            EXPECT_TRUE(it->second == bytes) << path << " differs from the product's (" << it->second.size()
                                             << " bytes, not " << bytes.size() << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DiskSet, InstallFromImages,
    testing::Values(
        InstallCase{"three_disks", &flat_product, "\rY" + ctrl_f4 + "\r" + ctrl_f4 + "\r", {}},
        InstallCase{"three_disks_with_folders", &product_with_folders, "\rY" + ctrl_f4 + "\r" + ctrl_f4 + "\r", {}},
        // Without the key disk 1 stays in, where DOSBox's COMMAND finds no
        // SCRIBX2 or SCRIBX3.
        InstallCase{"enter_without_changing_disks", &flat_product, "\rY\r\r", {"A.BIN"}},
        // Disk 3 at the first prompt, where SCRIBX2 is missing; it is still
        // in at the second.
        InstallCase{"disk_three_at_the_first_prompt", &flat_product, "\rY" + ctrl_f4 + ctrl_f4 + "\r\r",
                    {"A.BIN", "C.BIN", "EMPTY.TXT", "READ.ME"}}),
    test_support::CaseName());

}  // namespace
