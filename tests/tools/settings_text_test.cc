// `tallyset settings --set` takes values as the user types them, in the
// locale's encoding, and stores code page 437, the installer's own text;
// it once stored the UTF-8 bytes of "C:\CAFÉ". What has no code page 437
// form is refused with nothing written, and stored bytes are shown back in
// the locale's encoding, or as \xHH where it has no character for them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/tools/tool_runner.h"

namespace {

using e2e::TempDir;
using tool_test::tallyset;

const char utf8[] = "LC_ALL=C.UTF-8";
const char plain[] = "LC_ALL=C";

struct TextCase {
    const char* name;
    const char* locale;       // for --set
    std::string assignment;   // FIELD=VALUE as typed
    int code;
    std::string err;          // standard error, whole
    std::string field;        // the field's line as `settings` shows it in each locale
    std::string in_c, in_utf8;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::string line(const std::string& field, const std::string& value) {
    std::string padded = field;
    padded.resize(21, ' ');
    return padded + " \"" + value + "\"\n";
}

std::vector<TextCase> text_cases() {
    return {
        {"CapitalWithAccent", utf8, "default_target=C:\\CAF\xC3\x89", 0, "", "default_target", "C:\\CAF\\x90",
         "C:\\CAF\xC3\x89"},
        // Upper-casing maps a to z only: the small e with acute stays 0x82.
        {"SmallWithAccent", utf8, "default_target=c:\\caf\xC3\xA9", 0, "", "default_target", "C:\\CAF\\x82",
         "C:\\CAF\xC3\xA9"},
        {"BoxDrawingInTheMessage", utf8, "completion_message=\xE2\x94\x80 Done \xE2\x94\x80", 0, "",
         "completion_message", "\\xC4 Done \\xC4", "\xE2\x94\x80 Done \xE2\x94\x80"},
        {"EscapeIsTheByteItself", utf8, "default_target=C:\\CAF\\x90", 0, "", "default_target", "C:\\CAF\\x90",
         "C:\\CAF\xC3\x89"},
        {"NoCodePage437Form", utf8, "default_target=C:\\\xE2\x82\xAC", 1,
         "tallyset settings: default_target: '\xE2\x82\xAC' has no code page 437 form\n", "default_target",
         "C:\\SCRIBX", "C:\\SCRIBX"},
        {"NotUtf8", utf8, "default_target=C:\\\xFF", 1,
         "tallyset settings: default_target: '\\xFF' is not text in the locale's encoding (UTF-8); give such a "
         "byte as \\xHH\n",
         "default_target", "C:\\SCRIBX", "C:\\SCRIBX"},
        {"RawByteInTheCLocale", plain, "default_target=C:\\CAF\xC3\x89", 1,
         "tallyset settings: default_target: '\\xC3' is not text in the locale's encoding (ANSI_X3.4-1968); give "
         "such a byte as \\xHH\n",
         "default_target", "C:\\SCRIBX", "C:\\SCRIBX"},
    };
}

class SettingsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, StoredAsCodePage437AndShownInTheLocale) {
    NEED_TOOL();
    const std::string install = e2e::build_dir() + "/INSTALL.COM";
    if (::access(install.c_str(), R_OK) != 0) GTEST_SKIP() << "INSTALL.COM is not built";
    const TextCase& c = GetParam();
    TempDir dir;
    const std::string shipped = e2e::read_file(install);
    e2e::write_file(dir / "INSTALL.COM", shipped);
    tool_test::Run how;
    how.env.push_back(c.locale);
    const e2e::Outcome set = tallyset({"settings", "INSTALL.COM", "--set", c.assignment}, dir.path(), how);
    EXPECT_EQ(set.code, c.code);
    EXPECT_EQ(set.err, c.err);
    if (c.code != 0) {
        EXPECT_EQ(e2e::read_file(dir / "INSTALL.COM"), shipped) << "a refused value was written";
    }
    for (const auto& [locale, shown] : {std::pair{plain, c.in_c}, std::pair{utf8, c.in_utf8}}) {
        tool_test::Run show;
        show.env.push_back(locale);
        const e2e::Outcome o = tallyset({"settings", "INSTALL.COM"}, dir.path(), show);
        EXPECT_EQ(o.code, 0);
        EXPECT_NE(("\n" + o.out).find("\n" + line(c.field, shown)), std::string::npos) << locale << "\n" << o.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, SettingsText, ::testing::ValuesIn(text_cases()), test_support::CaseName());

}  // namespace
