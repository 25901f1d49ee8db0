// The DOS SCRIBX.EXE's memory plan in DOSBox: the stub keeps the block its
// image, data and stack take, DOS puts the state block right behind it,
// and the decoders reach that block in the program's own segment. Where DOS
// puts it elsewhere (here: last-fit allocation, set by SVCPROBE L before the
// run, which takes it from the top of memory), or where memory is short,
// the run ends with "Insufficient Memory" and exit status 2, having
// extracted nothing.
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

struct MemoryCase {
    const char* name;
    std::vector<std::string> options;  // more arguments of `tallyset dosbox`
    std::vector<std::string> before;   // commands run before SCRIBX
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
        {"StateBlockBehindTheProgram", {}, {}, extracted, 0, a},
        {"StateBlockFromTheTopOfMemory", {}, {"C:\\SVCPROBE L"}, "Insufficient Memory\r\n", 2, {}},
        // Enough to load the program (about 1,450 paragraphs with its
        // environment), not for the state block's 2,514.
        {"NoRoomForTheStateBlock", {"--memory", "3000"}, {}, "Insufficient Memory\r\n", 2, {}},
        // The state block fits; half of what is left is below 375 + 64.
        {"NoRoomForTheInputBlock", {"--memory", "4800"}, {}, "Insufficient Memory\r\n", 2, {}},
        // About 2,000 paragraphs behind the state block: an input block of
        // about 600 paragraphs and an output block of about 1,000.
        {"RoomForSmallBlocks", {"--memory", "6000"}, {}, extracted, 0, a},
    };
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
    args.insert(args.end(), c.options.begin(), c.options.end());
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
