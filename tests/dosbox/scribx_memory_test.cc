// The DOS SCRIBX.EXE's memory plan in DOSBox: the stub keeps the block its
// image, data and stack take, DOS puts the state block right behind it, and
// the decoders reach that block in the program's own segment. Where DOS puts
// it elsewhere (here: last-fit allocation, set by SVCPROBE L before the run,
// which takes it from the top of memory), or where memory is short
// (--memory, counted from what the stub's header asks for), the run ends
// with "Insufficient Memory" and exit status 2, having extracted nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_harness.h"
#include "tests/support/archive_builder.h"
#include "tests/support/case_name.h"

namespace {

using namespace dosbox_testing;

constexpr int32_t all_memory = -1;

struct MemoryCase {
    const char* name;
    // The paragraphs of memory left free beyond the program's own block
    // (--memory), or all_memory.
    int32_t beyond_program;
    std::vector<std::string> before;  // commands run before SCRIBX
    std::string out;
    int code;
    std::map<std::string, std::string> files;  // below C:\OUT
};

const std::string bar = " \xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0" + std::string(10, '\b') +
                        "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB" + std::string(10, '\b');

std::vector<MemoryCase> memory_cases() {
    const std::string extracted = "Expanding A.TXT" + bar + "Finished. \r\n";
    const std::map<std::string, std::string> a{{"A.TXT", "alpha"}};
    return {
        {"StateBlockBehindTheProgram", all_memory, {}, extracted, 0, a},
        {"StateBlockFromTheTopOfMemory", all_memory, {"C:\\SVCPROBE L"}, "Insufficient Memory\r\n", 2, {}},
        // Less than the state block's 2,514 paragraphs (the environment
        // comes out of them too).
        {"NoRoomForTheStateBlock", 2000, {}, "Insufficient Memory\r\n", 2, {}},
        // The state block fits; half of what is left is below 375 + 64.
        {"NoRoomForTheInputBlock", 2514 + 600, {}, "Insufficient Memory\r\n", 2, {}},
        // About 2,000 paragraphs behind the state block: an input block of
        // about 600 paragraphs and an output block of about 1,000.
        {"RoomForSmallBlocks", 2514 + 2000, {}, extracted, 0, a},
    };
}

// The paragraphs DOS gives the stub at least: its prefix, its load image and
// the header's minimum allocation (.bss and stack).
int32_t program_paragraphs(const std::string& stub) {
    const auto word = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint8_t>(stub[at]) | static_cast<uint8_t>(stub[at + 1]) << 8);
    };
    const int32_t image = static_cast<int32_t>(stub.size()) - word(8) * 16;
    return 16 + (image + 15) / 16 + word(10);
}

class ScribxMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(ScribxMemory, ExtractsOrSaysInsufficientMemory) {
    SKIP_WITHOUT_DOSBOX();
    const MemoryCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(build_path("dos/SCRIBX.EXE"))) << "the DOS build is missing";
    TempDir work, drive_c;
    write_file(work / "a.arc", test_support::ArchiveBuilder().stored("A.TXT", "alpha").end_marker().closing().bytes());
    const Outcome made = host(build_path("tallyset"), {"sfx", "--dos", work / "a.arc", "-o", drive_c / "S.EXE"},
                              work.path(), {}, "");
    ASSERT_EQ(made.code, 0) << made.err;
    std::filesystem::copy_file(build_path("tests/dosbox/SVCPROBE.COM"), drive_c / "SVCPROBE.COM");
    std::filesystem::create_directories(drive_c / "OUT");

    std::vector<std::string> args = {"--drive", "C=" + drive_c.path()};
    if (c.beyond_program != all_memory) {
        const int32_t program = program_paragraphs(read_file(build_path("dos/SCRIBX.EXE")));
        args.insert(args.end(), {"--memory", std::to_string(program + c.beyond_program)});
    }
    for (const std::string& command : c.before) args.insert(args.end(), {"-c", command});
    args.insert(args.end(), {"-c", "CD OUT", "-c", "C:\\S.EXE"});
    const Outcome r = dosbox(args, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(e2e::files_below(drive_c / "OUT"), c.files);
}

INSTANTIATE_TEST_SUITE_P(Dos, ScribxMemory, testing::ValuesIn(memory_cases()), test_support::CaseName());

}  // namespace
