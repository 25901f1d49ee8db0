// The DOS self-extracting file (`tallyset sfx --dos`, build/dos/SCRIBX.EXE
// in front) in DOSBox beside the host one (`tallyset sfx`) on the same
// archive, switches and keys: transcripts (standard output redirected
// inside DOS), exit codes and the files extracted must be equal byte for
// byte. C: is the current drive and holds the program, D: a second disk.
//
// Dates and times of extracted files are checked on the host build only
// (tests/e2e): DOSBox answers function 57h/01h with success and changes
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_services.h"
#include "tests/support/case_name.h"

namespace {

using namespace dosbox_testing;
using test_support::ArchiveBuilder;
using test_support::HeaderFields;

// Text that fills method 10's dictionary many times over and makes it
// reuse slots: words drawn from a small vocabulary by a fixed generator.
std::string wordy_text(size_t size) {
    static const char* const words[] = {"ledger", "account", "balance", "entry", "credit", "debit", "total",
                                        "journal", "posting", "period", "opening", "closing", "carried",
                                        "forward", "invoice", "payment", "due", "net", "gross", "tax"};
    std::string s;
    uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % std::size(words)];
        s += (x >> 8) % 11 == 0 ? ".\r\n" : " ";
        if ((x >> 4) % 97 == 0) s += std::to_string(x % 100000);
    }
    s.resize(size);
    return s;
}


const Files three_texts = {{"READ.ME", "Read me first.\r\n" + wordy_text(2000)},
                           {"GUIDE.TXT", wordy_text(20000)},
                           {"EMPTY.DAT", ""}};

struct Machine {
    TempDir work, c, d;
};

struct ScribxCase {
    const char* name;
    // The archive's bytes; may pack files with `tallyset pack` in work.
    std::function<std::string(const std::string& work)> archive;
    std::vector<std::string> args;
    std::string keys;
    std::vector<std::string> host_env;     // the host's settings
    std::vector<std::string> dos_options;  // the same for DOSBox
    std::function<void(Machine&)> setup = nullptr;  // run on both sides
};

std::string pack(const std::string& work, const std::string& method, const Files& files,
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"pack", "-o", work + "/a.arc", "-m", method};
    args.insert(args.end(), more.begin(), more.end());
    for (const auto& [name, bytes] : files) {
        write_file(work + "/" + name, bytes);
        args.push_back(name);
    }
    const Outcome o = host(build_path("tallyset"), args, work, {}, "");
    EXPECT_EQ(o.code, 0) << o.err;
    return read_file(work + "/a.arc");
}

ArchiveBuilder abc() {
    ArchiveBuilder a;
    a.stored("A.TXT", "alpha").stored("B.TXT", "bravo!").stored("C.TXT", "charlie");
    return a;
}

HeaderFields stored_fields(const char* name, std::string_view data) {
    HeaderFields f;
    f.method = 2;
    f.name = name;
    f.packed_size = static_cast<uint32_t>(data.size());
    f.unpacked_size = static_cast<uint32_t>(data.size());
    f.crc = test_support::crc16_reference(data);
    return f;
}

class Scribx : public testing::TestWithParam<ScribxCase> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DOSBOX();
        ASSERT_TRUE(std::filesystem::exists(build_path("dos/SCRIBX.EXE"))) << "the DOS build is missing";
    }
    // The self-extracting file DEMO.EXE on a side's C:.
    static void make(const std::string& archive, const Machine& m, bool dos) {
        write_file(m.work / "demo.arc", archive);
        std::vector<std::string> args = {"sfx", m.work / "demo.arc", "-o", m.c / "DEMO.EXE"};
        if (dos) args.push_back("--dos");
        const Outcome o = host(build_path("tallyset"), args, m.work.path(), {}, "");
        ASSERT_EQ(o.code, 0) << o.err;
    }
    // What a run leaves on C: (but the program) and D: ("D:" in front).
    static std::map<std::string, std::string> files(const Machine& m) {
        std::map<std::string, std::string> out = e2e::files_below(m.c.path());
        out.erase("DEMO.EXE");
        for (const auto& [path, bytes] : e2e::files_below(m.d.path())) out["D:" + path] = bytes;
        return out;
    }
};

TEST_P(Scribx, TranscriptExitCodeAndFilesAsOnTheHost) {
    const ScribxCase& c = GetParam();
    Machine h, d;
    const std::string archive = c.archive(h.work.path());
    ASSERT_NO_FATAL_FAILURE(make(archive, h, false));
    ASSERT_NO_FATAL_FAILURE(make(archive, d, true));
    if (c.setup) {
        c.setup(h);
        c.setup(d);
    }

    std::vector<std::string> env = {"TALLYSET_DRIVES=C=" + h.c.path() + ";D=" + h.d.path()};
    env.insert(env.end(), c.host_env.begin(), c.host_env.end());
    const Outcome on_host = host(h.c / "DEMO.EXE", c.args, h.c.path(), env, c.keys);

    std::string command = "C:\\DEMO.EXE";
    for (const std::string& a : c.args) command += " " + a;
    std::vector<std::string> args = {"--drive", "C=" + d.c.path(), "--drive", "D=" + d.d.path()};
    args.insert(args.end(), c.dos_options.begin(), c.dos_options.end());
    args.insert(args.end(), {"-c", command});
    const Outcome in_dosbox = dosbox(args, c.keys);

    EXPECT_EQ(in_dosbox.err, "");
    EXPECT_EQ(test_support::visible(in_dosbox.out), test_support::visible(on_host.out));
    EXPECT_EQ(in_dosbox.out, on_host.out);
    EXPECT_EQ(in_dosbox.code, on_host.code);
    EXPECT_EQ(files(d), files(h));
}

const std::string big_words = wordy_text(300000);

INSTANTIATE_TEST_SUITE_P(
    Dosbox, Scribx,
    testing::Values(
        ScribxCase{"stored", [](const std::string&) { return abc().end_marker().closing().bytes(); }, {}, "", {}, {}},
        ScribxCase{"method_10", [](const std::string& w) { return pack(w, "10", three_texts); }, {}, "", {}, {}},
        ScribxCase{"method_11", [](const std::string& w) { return pack(w, "11", three_texts); }, {}, "", {}, {}},
        // 300,000 bytes of words fill the 7,935 slots many times over.
        ScribxCase{"method_10_reuses_slots",
                   [](const std::string& w) { return pack(w, "10", {{"LEDGER.TXT", big_words}}); }, {}, "", {}, {}},
        ScribxCase{"method_11_large",
                   [](const std::string& w) { return pack(w, "11", {{"LEDGER.TXT", big_words}}); }, {}, "", {}, {}},
        ScribxCase{"comment_answered_y",
                   [](const std::string&) { return abc().end_marker().comment(0, "Demo\r\n").closing().bytes(); },
                   {}, "qy", {}, {}},
        ScribxCase{"comment_answered_n",
                   [](const std::string&) { return abc().end_marker().comment(0, "Demo\r\n").closing().bytes(); },
                   {}, "n", {}, {}},
        ScribxCase{"comment_with_n_switch",
                   [](const std::string&) { return abc().end_marker().comment(0, "Demo").closing().bytes(); },
                   {"/N"}, "", {}, {}},
        ScribxCase{"paths_with_missing_directories",
                   [](const std::string&) {
                       return abc().end_marker().path(1, "").path(2, "DOCS\\").path(3, "X\\Y\\").closing().bytes();
                   },
                   {"/P", "D:\\OUT"}, "", {}, {}},
        ScribxCase{"existing_file_answered_y", [](const std::string&) { return abc().end_marker().bytes(); }, {},
                   "x7y", {}, {}, [](Machine& m) { write_file(m.c / "B.TXT", "old"); }},
        ScribxCase{"existing_file_answered_n", [](const std::string&) { return abc().end_marker().bytes(); }, {},
                   "n", {}, {}, [](Machine& m) { write_file(m.c / "B.TXT", "old"); }},
        ScribxCase{"w_replaces_existing_files", [](const std::string&) { return abc().end_marker().bytes(); },
                   {"/W"}, "", {}, {}, [](Machine& m) { write_file(m.c / "B.TXT", "old"); }},
        ScribxCase{"crc_mismatch",
                   [](const std::string&) {
                       HeaderFields f = stored_fields("B.TXT", "bravo!");
                       f.crc ^= 0x8000;
                       return ArchiveBuilder()
                           .stored("A.TXT", "alpha")
                           .entry(f, "bravo!")
                           .stored("C.TXT", "charlie")
                           .end_marker()
                           .bytes();
                   },
                   {}, "", {}, {}},
        ScribxCase{"damaged_header",
                   [](const std::string&) {
                       return ArchiveBuilder().raw(std::string(40, 'G')).stored("A.TXT", "alpha").end_marker().bytes();
                   },
                   {}, "", {}, {}},
        ScribxCase{"target_word", [](const std::string& w) { return pack(w, "11", three_texts); }, {"D:\\OUT"}, "",
                   {}, {}},
        ScribxCase{"end_of_keys_at_the_question",
                   [](const std::string&) { return abc().end_marker().comment(0, "Demo\r\n").closing().bytes(); },
                   {}, "", {}, {}},
        // Far below what the program and its state block need, on both.
        ScribxCase{"insufficient_memory", [](const std::string&) { return abc().end_marker().bytes(); }, {}, "",
                   {"TALLYSET_MEMORY=3000"}, {"--memory", "3000"}}),
    test_support::CaseName());

// Runs a shell command of mtools; fails the test when it fails.
void mtools(const std::string& command) {
    ASSERT_TRUE(on_path("mformat") && on_path("mcopy")) << "mtools is needed (scripts/setup installs it)";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The self-extracting file on a FAT12 floppy image in A:, extracting to C:.
TEST_F(Scribx, RunsFromAFloppyImage) {
    Machine h, d;
    const std::string archive = pack(h.work.path(), "11", three_texts);
    ASSERT_NO_FATAL_FAILURE(make(archive, h, false));
    ASSERT_NO_FATAL_FAILURE(make(archive, d, true));
    const std::string image = d.work / "DISK1.IMG";
    ASSERT_NO_FATAL_FAILURE(mtools("mformat -C -f 720 -i '" + image + "' :: && mcopy -i '" + image + "' '" +
                                   (d.c / "DEMO.EXE") + "' ::DEMO.EXE"));
    std::filesystem::remove(d.c / "DEMO.EXE");

    // The host's A: is a folder; C: (its d) is the current drive on both.
    const Outcome on_host = host(h.c / "DEMO.EXE", {"/W"}, h.d.path(),
                                 {"TALLYSET_DRIVES=A=" + h.c.path() + ";C=" + h.d.path()}, "");
    const Outcome in_dosbox =
        dosbox({"--drive", "A=" + image, "--drive", "C=" + d.d.path(), "-c", "A:\\DEMO.EXE /W"}, "");
    EXPECT_EQ(in_dosbox.err, "");
    EXPECT_EQ(in_dosbox.out, on_host.out);
    EXPECT_EQ(in_dosbox.code, on_host.code);
    EXPECT_EQ(e2e::files_below(d.d.path()), e2e::files_below(h.d.path()));
    EXPECT_EQ(e2e::files_below(h.d.path()).size(), 3u);
}

// A full disk: D: is a 160 KB floppy image with 10,240 bytes free. DOSBox
// reports -freesize for a folder but lets writes go past it, so the disk
// is a real one; the host's D: takes as many bytes (TALLYSET_DISK_FULL).
TEST_F(Scribx, FullDiskAsOnTheHost) {
    Machine h, d;
    const std::string archive = pack(h.work.path(), "10", {{"SMALL.TXT", "small\r\n"}, {"LEDGER.TXT", wordy_text(30000)}});
    ASSERT_NO_FATAL_FAILURE(make(archive, h, false));
    ASSERT_NO_FATAL_FAILURE(make(archive, d, true));
    const std::string image = d.work / "FULL.IMG";
    write_file(d.work / "FILL.DAT", std::string(150000, '\0'));
    ASSERT_NO_FATAL_FAILURE(mtools("mformat -C -f 160 -i '" + image + "' :: && mcopy -i '" + image + "' '" +
                                   (d.work / "FILL.DAT") + "' ::FILL.DAT"));

    const Outcome on_host = host(h.c / "DEMO.EXE", {"D:\\"}, h.c.path(),
                                 {"TALLYSET_DRIVES=C=" + h.c.path() + ";D=" + h.d.path(), "TALLYSET_DISK_FULL=D=10240"},
                                 "");
    const Outcome in_dosbox =
        dosbox({"--drive", "C=" + d.c.path(), "--drive", "D=" + image, "-c", "C:\\DEMO.EXE D:\\"}, "");
    EXPECT_EQ(in_dosbox.err, "");
    EXPECT_EQ(test_support::visible(in_dosbox.out), test_support::visible(on_host.out));
    EXPECT_EQ(in_dosbox.code, on_host.code);
    EXPECT_NE(on_host.out.find("Disk full or write error"), std::string::npos) << on_host.out;

    // What is left on the image, but the filler, against the host's D:.
    const std::string left = d.work / "left";
    std::filesystem::create_directories(left);
    ASSERT_NO_FATAL_FAILURE(mtools("mcopy -s -n -i '" + image + "' ::* '" + left + "'"));
    std::filesystem::remove(left + "/FILL.DAT");
    EXPECT_EQ(e2e::files_below(left), e2e::files_below(h.d.path()));
}

}  // namespace
