// INSTALL.COM of the DOS build (build/dos) in DOSBox beside the host build
// (build/INSTALL.COM) on the host PC, on the same settings and keys: the
// screens (rows, attributes, cursor, keys left in the keyboard buffer,
// drive, directory), the exit codes and the files installed must be equal.
// A: is the distribution folder, C: the target disk, A: the current drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"

namespace {

using namespace dosbox_testing;

const std::string erase(9, '\b');  // the default target's 9 characters

// Copy mode shows what the command interpreter's COPY writes: the names
// copied and a count, in DOSBox's words on one side and the kit's
// interpreter's on the other. Those rows (text and cells) are masked on
// both sides; everything INSTALL writes itself stays compared.
std::string mask_copy_rows(const std::string& dump) {
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t rows = 0;
    while (rows < lines.size() && lines[rows] != "attributes") ++rows;
    for (size_t r = 0; r < rows; ++r) {
        std::string t = lines[r];
        t.erase(0, t.find_first_not_of(' '));
        std::string lower = t;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const bool copy_row = t == "INSTALL.COM" || t == "READ.ME" || t == "LEDGER.DAT" || t == "GL.COM" ||
                              lower.find("file(s) copied") != std::string::npos;
        if (!copy_row) continue;
        lines[r] = "(a row of COPY)";
        if (rows + 1 + r < lines.size()) lines[rows + 1 + r] = "(its cells)";
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

class Install : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DOSBOX();
        ASSERT_TRUE(std::filesystem::exists(build_path("dos/INSTALL.COM"))) << "the DOS build is missing";
        for (const std::string& side : {host_side, dos_side}) {
            std::filesystem::create_directories(dist(side));
            std::filesystem::create_directories(disk_c(side));
            write_file(dist(side) + "/READ.ME", "Read me first.\r\n");
            write_file(dist(side) + "/LEDGER.DAT", std::string(3000, '\x5A'));
        }
        std::filesystem::copy_file(build_path("INSTALL.COM"), dist(host_side) + "/INSTALL.COM");
        std::filesystem::copy_file(build_path("dos/INSTALL.COM"), dist(dos_side) + "/INSTALL.COM");
    }

    std::string dist(const std::string& side) const { return root.path() + "/" + side + "/dist"; }
    std::string disk_c(const std::string& side) const { return root.path() + "/" + side + "/c"; }

    // `tallyset settings --set` on both programs.
    void settings(const std::vector<std::string>& assignments) {
        for (const std::string& side : {host_side, dos_side}) {
            std::vector<std::string> args = {"settings", dist(side) + "/INSTALL.COM", "--set"};
            args.insert(args.end(), assignments.begin(), assignments.end());
            const Outcome r = host(build_path("tallyset"), args, root.path(), {}, "");
            ASSERT_EQ(r.code, 0) << r.err;
        }
    }
    // The settings record each program holds, as `tallyset settings` shows it.
    std::string shown_settings(const std::string& side) {
        return host(build_path("tallyset"), {"settings", dist(side) + "/INSTALL.COM"}, root.path(), {}, "").out;
    }

    Outcome run_host(const std::string& keys, const std::vector<std::string>& env = {}) {
        std::vector<std::string> e = {"TALLYSET_DRIVES=A=" + dist(host_side) + ";C=" + disk_c(host_side)};
        e.insert(e.end(), env.begin(), env.end());
        return host(dist(host_side) + "/INSTALL.COM", {}, dist(host_side), e, keys);
    }
    Outcome run_dos(const std::string& keys, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--drive", "A=" + dist(dos_side), "--drive", "C=" + disk_c(dos_side),
                                         "--no-redirect"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-c", "A:", "-c", "INSTALL"});
        return dosbox(args, keys);
    }

    // The files below a side's C:, each side's own INSTALL.COM (copied in
    // copy mode) standing for itself.
    std::map<std::string, std::string> installed(const std::string& side) const {
        std::map<std::string, std::string> files = e2e::files_below(disk_c(side));
        const std::string own = read_file(dist(side) + "/INSTALL.COM");
        for (auto& [name, bytes] : files)
            if (bytes == own) bytes = "(this side's INSTALL.COM)";
        return files;
    }

    // Both builds on the same keys; screens, exit codes and installed files equal.
    void compare(const std::string& keys, const std::vector<std::string>& host_env = {},
                 const std::vector<std::string>& dos_options = {}) {
        const Outcome h = run_host(keys, host_env);
        const Outcome d = run_dos(keys, dos_options);
        ASSERT_NE(h.dump, "") << "no dump from the host build: " << h.err;
        ASSERT_NE(d.dump, "") << "no dump from DOSBox: " << d.err;
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(mask_copy_rows(without_beeps(d.dump)), mask_copy_rows(without_beeps(h.dump)));
        EXPECT_EQ(d.code, h.code);
        EXPECT_EQ(installed(dos_side), installed(host_side));
    }

    TempDir root;
    const std::string host_side = "host", dos_side = "dos";
};

// An archive that fails is not among the cases: DOSBox's COMMAND /C ends
// with exit code 0 whatever the program it ran gave, so INSTALL cannot see
// the failure there; that is tested on the host build only.
//
// Archives (name, bytes) to put on the distribution disk as
// self-extracting files: the host's on the host side, the DOS build's
// (`tallyset sfx --dos`) on the other.
using Archives = std::vector<std::pair<std::string, std::string>>;

struct InstallCase {
    const char* name;
    std::vector<std::string> settings;
    std::string keys;
    std::vector<std::string> host_env;     // the host PC's settings
    std::vector<std::string> dos_options;  // the same for DOSBox
    Archives archives = {};
};

class InstallCases : public Install, public testing::WithParamInterface<InstallCase> {};

TEST_P(InstallCases, ScreenExitCodeAndFilesAsOnTheHost) {
    if (!GetParam().settings.empty()) settings(GetParam().settings);
    for (const auto& [name, bytes] : GetParam().archives) {
        ASSERT_TRUE(std::filesystem::exists(build_path("dos/SCRIBX.EXE"))) << "the DOS build is missing";
        write_file(root / "archive", bytes);
        for (const std::string& side : {host_side, dos_side}) {
            std::vector<std::string> args = {"sfx", root / "archive", "-o", dist(side) + "/" + name};
            if (side == dos_side) args.push_back("--dos");
            const Outcome r = host(build_path("tallyset"), args, root.path(), {}, "");
            ASSERT_EQ(r.code, 0) << r.err;
        }
    }
    compare(GetParam().keys, GetParam().host_env, GetParam().dos_options);
}

std::string product_archive(int disk) {
    const std::string n = std::to_string(disk);
    return test_support::ArchiveBuilder()
        .stored("PART" + n + ".TXT", "disk " + n + "\r\n")
        .stored("COMMON.TXT", "from disk " + n + "\r\n")
        .end_marker()
        .closing()
        .bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Install, InstallCases,
    testing::Values(
        InstallCase{"answer_n", {}, "\rN", {}, {}},
        InstallCase{"bad_target", {}, erase + "Q:\\X\rY", {}, {}},
        InstallCase{"no_drive_in_target", {}, erase + "DIR\r", {}, {}},
        InstallCase{"edited_target", {}, "\b\b\b\b\b\bNEW\rN", {}, {}},
        // DOSBox reports 1 MB free at the least: the host PC is given as little.
        InstallCase{"no_space", {"space_needed=2000000"}, "\rY", {"TALLYSET_FREE_SPACE=C=1048576"},
                    {"--free-space", "C=1"}},
        InstallCase{"copy_mode", {"archive_name=", "space_needed="}, "\rY", {}, {}},
        InstallCase{"copy_mode_three_disks", {"archive_name=", "disk_count=3", "space_needed="}, "\rY\r\r",
                    {}, {}},
        InstallCase{"keys_left_for_the_prompt", {"archive_name=", "keystroke_text=dir", "execute_keys=Y"},
                    "\rY", {}, {}},
        InstallCase{"end_of_keys_at_the_target", {}, "", {}, {}},
        InstallCase{"ctrl_break_at_the_question", {}, "\r\x03", {}, {}},
        InstallCase{"colours", {"background_attribute=23", "highlight_attribute=78"}, "\rN", {}, {}},
        InstallCase{"archive_mode", {"space_needed=", "keystroke_text=dir", "execute_keys=Y"}, "\rY", {}, {},
                    {{"SCRIBX.EXE", product_archive(1)}}},
        // Each disk's archive is its name with the disk's number; the later
        // ones find COMMON.TXT there and are told to replace it.
        InstallCase{"archive_mode_three_disks",
                    {"archive_name=DISK", "disk_count=3", "space_needed="},
                    "\rY\ry\ry",
                    {},
                    {},
                    {{"DISK1.EXE", product_archive(1)},
                     {"DISK2.EXE", product_archive(2)},
                     {"DISK3.EXE", product_archive(3)}}}),
    test_support::CaseName());

// Setup mode writes the record into the DOS INSTALL.COM as the host build
// writes its own, and the next start of each shows the new default target.
TEST_F(Install, SetupWritesTheRecordAndTheNextStartUsesIt) {
    // Message, target, disks, exit in target, keys (none: no execute
    // question), archive (none: copy mode), space, background, highlight.
    const std::string answers =
        erase + "SETUP\r" + " Done.\r" + "C:\\NEWAPP\r" + "1\r" + "Y\r" + "\r" + "\r" + "100\r" + "0\r" + "15\r";
    const Outcome h = run_host(answers);
    const Outcome d = run_dos(answers);
    EXPECT_EQ(d.code, h.code);
    EXPECT_EQ(without_beeps(d.dump), without_beeps(h.dump));
    EXPECT_EQ(shown_settings(dos_side), shown_settings(host_side));
    EXPECT_NE(shown_settings(dos_side).find("C:\\NEWAPP"), std::string::npos) << shown_settings(dos_side);
    compare("\rN");
}

// The keys INSTALL leaves are typed at DOSBox's own prompt: here they run
// GETLINE (as GL, copied into the target with the product), which reads
// the rest of the keys.
TEST_F(Install, DosboxPromptReadsTheKeysInstallLeaves) {
    settings({"archive_name=", "space_needed=", "keystroke_text=GL", "execute_keys=Y"});
    std::filesystem::copy_file(build_path("tests/dosbox/GETLINE.COM"), dist(dos_side) + "/GL.COM");
    const Outcome d = run_dos("\rYtyped at the prompt\n");
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(dump_line(d.dump, "keys"), "0047 004C 000D");
    EXPECT_EQ(read_file(disk_c(dos_side) + "/SCRIBX/LINE.TXT"), "typed at the prompt");
}

// From a FAT12 floppy image on A: (made with mtools) as from a folder.
TEST_F(Install, RunsFromAFloppyImage) {
    ASSERT_TRUE(on_path("mformat") && on_path("mcopy")) << "mtools is needed (scripts/setup installs it)";
    settings({"archive_name=", "space_needed="});
    const std::string image = root / "DISK1.IMG";
    std::string make = "mformat -C -f 1440 -i '" + image + "' ::";
    for (const char* f : {"INSTALL.COM", "READ.ME", "LEDGER.DAT"})
        make += " && mcopy -i '" + image + "' '" + dist(dos_side) + "/" + f + "' ::" + f;
    ASSERT_EQ(std::system(make.c_str()), 0);
    const Outcome h = run_host("\rY");
    const Outcome d = dosbox({"--drive", "A=" + image, "--drive", "C=" + disk_c(dos_side), "--no-redirect", "-c",
                              "A:", "-c", "INSTALL"},
                             "\rY");
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.code, h.code);
    EXPECT_EQ(mask_copy_rows(without_beeps(d.dump)), mask_copy_rows(without_beeps(h.dump)));
    EXPECT_EQ(installed(dos_side), installed(host_side));
}

}  // namespace
