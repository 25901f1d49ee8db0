// The host program given to `tallyset sfx --program`: its field pair is found
// through the ELF section headers, in the section .scribx_own, and written
// where it lies. A section that lies over the ELF header, the section
// headers or the section names would have the pair written over the very
// bytes it was found by: the self-extracting file made would no longer show
// its archive to `tallyset list`, `test` or `extract`. Such a program is
// refused; a sound one, of either class, is taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/byte_layout.h"
#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using test_support::le16;
using test_support::le32;
using tool_test::tallyset;

std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

// An ELF program laid out as the ELF header, three section headers (none,
// the section names, .scribx_own), the names, then room for the pair and
// code bytes of 90h. pair_at moves the pair's section (by default it opens
// the room); pair_length is its length.
struct Elf {
    bool wide = true;
    int64_t pair_at = -1;
    uint64_t pair_length = 17;
};

std::string elf_program(const Elf& e) {
    const size_t header = e.wide ? 64 : 52, entry = e.wide ? 64 : 40;
    const std::string names("\0.shstrtab\0.scribx_own\0", 24);
    const uint64_t names_at = header + 3 * entry, room_at = names_at + names.size();
    const uint64_t pair_at = e.pair_at < 0 ? room_at : static_cast<uint64_t>(e.pair_at);
    auto word = [&](uint64_t v) { return e.wide ? le64(v) : le32(static_cast<uint32_t>(v)); };
    std::string p = std::string("\x7F" "ELF", 4) + static_cast<char>(e.wide ? 2 : 1) + "\x01\x01";
    p.resize(16, '\0');
    p += le16(2) + le16(62) + le32(1) + word(0) + word(0) + word(header) + le32(0);
    p += le16(static_cast<uint16_t>(header)) + le16(0) + le16(0) + le16(static_cast<uint16_t>(entry)) + le16(3) +
         le16(1);
    auto section = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t length) {
        std::string s = le32(name) + le32(type) + word(0) + word(0) + word(offset) + word(length);
        s.resize(entry, '\0');
        return s;
    };
    p += section(0, 0, 0, 0) + section(1, 3, names_at, names.size()) + section(11, 1, pair_at, e.pair_length);
    p += names;
    p.resize(room_at + 17 + 64, '\x90');
    return p;
}

std::string one_entry() { return test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes(); }

// ---- taken ------------------------------------------------------------------

struct TakenCase {
    const char* name;
    Elf elf;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

const TakenCase taken_cases[] = {
    {"Elf64", {}},
    {"Elf32", {.wide = false}},
    // A sanitizer build pads the section behind the pair.
    {"PaddedSection", {.pair_length = 48}},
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
    Elf elf;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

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
