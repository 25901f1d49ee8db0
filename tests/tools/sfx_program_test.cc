// The host program given to `tallyset sfx --program`: its field pair is found
// through the ELF section headers, in the section .scribx_own, and written
// where it lies. A section that lies over the ELF header, the section
// headers or the section names would have the pair written over the very
// bytes it was found by: the self-extracting file made would no longer show
// its archive to `tallyset list`, `test` or `extract`. Such a program is
// refused; a sound one, of either class, is taken.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"
#include "tests/support/program_layout.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using test_support::elf_program;
using test_support::ElfLayout;
using tool_test::tallyset;

std::string one_entry() {
    return test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes();
}

// ---- taken ------------------------------------------------------------------

struct TakenCase {
    const char* name;
    ElfLayout elf;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

const TakenCase taken_cases[] = {
    {"Elf64", {}},
    {"Elf32", {.wide = false}},
    // A sanitizer build pads the section behind the pair.
    {"PaddedSection", {.pair_length = 48, .room = 48}},
};

class SfxTakesElf : public ::testing::TestWithParam<TakenCase> {};

TEST_P(SfxTakesElf, AndTheFileMadeListsItsArchive) {
    NEED_TOOL();
    TempDir dir;
    const std::string program = elf_program(GetParam().elf);
    e2e::write_file(dir / "PROGRAM", program);
    e2e::write_file(dir / "A.ARC", one_entry());
    const e2e::Outcome made = tallyset({"sfx", "A.ARC", "-o", "OUT.EXE", "--program", "PROGRAM"}, dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    const e2e::Outcome listed = tallyset({"list", "OUT.EXE"}, dir.path());
    EXPECT_EQ(listed.code, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out.rfind("self-extracting file, archive at offset " + std::to_string(program.size()) + "\n", 0),
              0u)
        << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Tool, SfxTakesElf, ::testing::ValuesIn(taken_cases), test_support::CaseName());

// ---- refused ----------------------------------------------------------------

struct RefusedCase {
    const char* name;
    ElfLayout elf;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The 64-bit layout: the ELF header in bytes 0-63, the section headers in
// 64-255, the names in 256-279; the 32-bit header is 52 bytes.
const RefusedCase refused_cases[] = {
    // Found by fuzzing: sfx wrote the pair over ".scribx_own" in the section
    // names and said nothing; the file made listed as a bare archive at
    // offset 0, its program's bytes read as damage.
    {"PairOverTheSectionNames", {.pair_at = 64 + 3 * 64 + 10}},
    {"PairOverTheSectionHeaders", {.pair_at = 64 + 2 * 64 + 20}},
    {"PairOverTheElfHeader", {.pair_at = 40}},
    {"PairOverTheElf32Header", {.wide = false, .pair_at = 20}},
};

class SfxRefusesElf : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SfxRefusesElf, AndWritesNothing) {
    NEED_TOOL();
    TempDir dir;
    e2e::write_file(dir / "PROGRAM", elf_program(GetParam().elf));
    e2e::write_file(dir / "A.ARC", one_entry());
    const e2e::Outcome o = tallyset({"sfx", "A.ARC", "-o", "OUT.EXE", "--program", "PROGRAM"}, dir.path());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "tallyset sfx: PROGRAM: section .scribx_own lies over the ELF headers or the section names\n");
    EXPECT_NE(::access((dir / "OUT.EXE").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Tool, SfxRefusesElf, ::testing::ValuesIn(refused_cases), test_support::CaseName());

}  // namespace
