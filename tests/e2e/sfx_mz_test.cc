// Self-extracting files whose program is an MZ (DOS) program. `tallyset sfx`
// sets the pair of the DOS extractor, whose load image opens with it and
// whose entry point lies right behind it; `tallyset list` finds the archive
// by that pair, and behind an MZ program without it by the program size its
// header gives (so a self-extracting file made elsewhere lists too).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"
#include "tests/support/program_layout.h"

namespace {

using e2e::TempDir;

std::string word(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string dword(uint32_t v) { return word(v & 0xFFFF) + word(v >> 16); }

// An MZ program of size bytes with a header of header_paragraphs and the
// entry point at ip (CS 0); the load image is `image`, filled with 90h.
std::string mz_program(uint32_t size, uint16_t header_paragraphs, uint16_t ip, const std::string& image = "") {
    std::string p = test_support::mz_header(size, header_paragraphs, ip);
    p.resize(header_paragraphs * 16u, '\0');
    p += image;
    p.resize(size, '\x90');
    return p;
}

// The 17-byte pair: archive_offset, then the NUL-padded own_name.
std::string pair(uint32_t archive_offset, const std::string& name) {
    std::string p = dword(archive_offset) + name;
    p.resize(17, '\0');
    return p;
}

std::string one_entry() { return test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes(); }

bool have_tool() {
    return !e2e::build_dir().empty() && ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

struct ListCase {
    const char* name;
    std::string program;  // with whatever lies between it and the archive
    size_t archive_at;
};

std::vector<ListCase> list_cases() {
    return {
        // 512-byte header and 6,355-byte image: 14 pages, 211 bytes in the last.
        {"HeaderSizeWithPartLastPage", mz_program(6867, 32, 0x10), 6867},
        {"HeaderSizeWithFullLastPage", mz_program(1024, 2, 0x40), 1024},
        // The pair says where; three bytes lie between program and archive.
        {"PairOfTheDosExtractor", mz_program(100, 2, 17, pair(103, "X.EXE")) + "xyz", 103},
        // A pair that points past the end of the file is not the pair.
        {"PairPastTheEndFallsBackToTheHeader", mz_program(100, 2, 17, pair(0x00FFFFFF, "X.EXE")), 100},
    };
}

class ListMz : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListMz, FindsTheArchiveBehindTheProgram) {
    if (!have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset";
    const ListCase& c = GetParam();
    TempDir work;
    e2e::write_file(work / "S.EXE", c.program + one_entry());
    const e2e::Outcome o = e2e::run({e2e::build_dir() + "/tallyset", "list", work / "S.EXE"}, work.path(), {}, "");
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("self-extracting file, archive at offset " + std::to_string(c.archive_at) + "\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("A.TXT"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(SfxTool, ListMz, ::testing::ValuesIn(list_cases()), test_support::CaseName());

TEST(SfxTool, SetsTheDosExtractorsPairAtTheStartOfItsLoadImage) {
    if (!have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset";
    TempDir work;
    const std::string program = mz_program(200, 2, 17, pair(0x7FFFFFF0, "SCRIBX.EXE"));
    e2e::write_file(work / "stub.exe", program);
    e2e::write_file(work / "a.arc", one_entry());
    const e2e::Outcome o = e2e::run({e2e::build_dir() + "/tallyset", "sfx", work / "a.arc", "-o", work / "dist.exe",
                                     "--program", work / "stub.exe"},
                                    work.path(), {}, "");
    ASSERT_EQ(o.code, 0) << o.err;
    std::string expected = program;
    expected.replace(32, 17, pair(200, "DIST.EXE"));
    EXPECT_EQ(e2e::read_file(work / "dist.exe"), expected + one_entry());
}

// The DOS stub of the build: its header's size fields give exactly its
// file, sfx --dos sets its pair, and the header of the result still gives
// the program alone, so DOS loads nothing of the archive.
TEST(SfxTool, DosStubOfTheBuild) {
    if (!have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset";
    const std::string stub = e2e::read_file(e2e::build_dir() + "/dos/SCRIBX.EXE");
    ASSERT_GT(stub.size(), 32u) << "the DOS build is missing";
    const auto header_word = [](const std::string& b, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    const auto program_size = [&](const std::string& b) {
        const uint32_t last = header_word(b, 2), pages = header_word(b, 4);
        return pages * 512 - (last == 0 ? 0 : 512 - last);
    };
    EXPECT_EQ(stub.substr(0, 2), "MZ");
    EXPECT_EQ(program_size(stub), stub.size());
    TempDir work;
    e2e::write_file(work / "a.arc", one_entry());
    const e2e::Outcome o =
        e2e::run({e2e::build_dir() + "/tallyset", "sfx", "--dos", work / "a.arc", "-o", work / "setup.exe"},
                 work.path(), {}, "");
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string made = e2e::read_file(work / "setup.exe");
    const size_t pair_at = header_word(stub, 8) * 16u;
    std::string expected = stub;
    expected.replace(pair_at, 17, pair(static_cast<uint32_t>(stub.size()), "SETUP.EXE"));
    EXPECT_EQ(made, expected + one_entry());
    EXPECT_EQ(program_size(made), stub.size());
}

struct RefusedCase {
    const char* name;
    std::string program;
    const char* why;  // part of the message
};

std::vector<RefusedCase> refused_cases() {
    return {
        // An entry point elsewhere: some other DOS program.
        {"EntryPointNotBehindThePair", mz_program(200, 2, 0x40), "not the DOS extractor program"},
        // A header of one paragraph, its last 12 bytes of fields in the
        // load image: the pair was written over the entry point and the
        // result, made without a word, could not start on DOS.
        {"HeaderInsideTheLoadImage",
         mz_program(200, 1, 17, word(0x800) + word(0) + word(17) + word(0) + word(0x1C) + word(0)),
         "load image starts inside its header"},
        // Already a self-extracting file: more bytes than the header gives.
        {"LongerThanItsHeaderSays", mz_program(200, 2, 17, pair(200, "A.EXE")) + one_entry(),
         "not a bare extractor program"},
    };
}

class SfxRefusesMz : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SfxRefusesMz, AndWritesNothing) {
    if (!have_tool()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset";
    const RefusedCase& c = GetParam();
    TempDir work;
    e2e::write_file(work / "stub.exe", c.program);
    e2e::write_file(work / "a.arc", one_entry());
    const e2e::Outcome o = e2e::run({e2e::build_dir() + "/tallyset", "sfx", work / "a.arc", "-o", work / "dist.exe",
                                     "--program", work / "stub.exe"},
                                    work.path(), {}, "");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
    EXPECT_NE(::access((work / "dist.exe").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(SfxTool, SfxRefusesMz, ::testing::ValuesIn(refused_cases()), test_support::CaseName());

}  // namespace
