// Starting a program on the host: the command tail from the arguments or
// from a parent of the kit, the environment and own path, the drive map
// passed on to children, the starting directory, settings read from the
// environment, and the ways the process ends.
#include <limits.h>

#include <map>

#include "platform/host/exec.h"
#include "platform/host/host_main.h"
#include "tests/host/host_fixture.h"

// Starts small programs through host_main in forked child processes and checks, from the parent,
// what they printed and the code they ended with. Each test gives run_program the arguments,
// variables, working folder and a body; the body runs as the program and writes its findings to
// the console, often joined by '|'. The parent then splits the collected output and compares it
// field by field. The expectations stay in the parent because a failure recorded in the child
// would be lost when that process ends.
extern char** environ;

namespace host_test {
namespace {

// Set in the child just before host_main runs, so the parent's copy stays empty and no test sees
// another's body. program_entry captures nothing and reaches the body through this variable.
std::function<void(Services&)> program_body;
void program_entry(Services& s) { program_body(s); }

// Sending one byte at a time lets the text hold any value, including '$', which would end a DOS
// string print.
void say(Services& s, const std::string& text) {
    for (char c : text) s.console_out(static_cast<uint8_t>(c));
}

std::string command_tail(Services& s) {
    // The PSP keeps the tail's length in the byte at 0x80 and its text from 0x81, so no terminator
    // is searched for.
    const uint8_t* const p = s.system_area(s.psp_segment()).host_memory();
    return std::string(reinterpret_cast<const char*>(p + 0x81), p[0x80]);
}

// The environment strings and the path behind them, as a DOS program finds
// them from the PSP.
std::pair<std::vector<std::string>, std::string> environment_of(Services& s) {
    // The word at 0x2C of the PSP is the segment of the environment block, hence the second
    // system_area call.
    const uint8_t* const env = s.system_area(s.system_area(s.psp_segment()).get16(0x2C)).host_memory();
    std::vector<std::string> strings;
    uint16_t i = 0;
    // Each string ends in a zero and an empty string ends the list. With "A=1" and "B=2", i is 4
    // after the first and 8 after the second, where the closing zero stops the loop.
    while (env[i] != 0) {
        std::string one;
        while (env[i] != 0) one += static_cast<char>(env[i++]);
        strings.push_back(one);
        ++i;
    }
    i = static_cast<uint16_t>(i + 1);
    // A little-endian word follows the list and tells how many strings come after it. Zero means
    // no program path, and the returned path is then empty.
    const uint16_t count = static_cast<uint16_t>(env[i] | env[i + 1] << 8);
    std::string path;
    if (count != 0)
        for (i = static_cast<uint16_t>(i + 2); env[i] != 0; ++i) path += static_cast<char>(env[i]);
    return {strings, path};
}

std::string exe_folder() {
    char buffer[PATH_MAX];
    const std::string exe = ::realpath("/proc/self/exe", buffer);
    return exe.substr(0, exe.rfind('/'));
}

// Runs a program through host_main in a child process with only the given
// TALLYSET_ variables set.
ChildResult run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& cwd, std::function<void(Services&)> body,
                        const std::string& input = "") {
    return run_in_child(
        [&] {
            // Names are collected first because unsetenv changes the array that environ walks, and
            // removing while walking could skip entries.
            std::vector<std::string> ours;
            for (char** e = environ; *e != nullptr; ++e)
                if (strncmp(*e, "TALLYSET_", 9) == 0) ours.push_back(std::string(*e).substr(0, strcspn(*e, "=")));
            for (const auto& name : ours) ::unsetenv(name.c_str());
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            // Exit code 100 marks a working folder that could not be entered; the body has not run
            // then.
            if (::chdir(cwd.c_str()) != 0) return 100;
            program_body = body;
            std::vector<char*> argv;
            // The pointers lead into the strings of args, which outlive the host_main call. The
            // closing null is not counted in argc.
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            return host_main(static_cast<int>(args.size()), argv.data(), program_entry, PcNeed::inherit_only);
        },
        input);
}

// Empty fields are kept, so positions stay fixed: "a||b" gives "a", "" and "b", and an empty text
// gives one empty field. For the last field end is npos, and substr cuts the huge length to what
// remains.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find(separator, pos);
        out.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos) return out;
        pos = end + 1;
    }
}

TEST(HostMain, ProgramFromAHostShell) {
    TempDir work;
    const ChildResult r = run_program({"scribx", "/W", "a\tb"}, {}, work.path(), [](Services& s) {
        auto& dos = static_cast<HostServices&>(s);
        const auto [strings, own] = environment_of(s);
        char buffer[PATH_MAX];
        const std::string exe = ::realpath("/proc/self/exe", buffer);
        const char* drives = ::getenv("TALLYSET_DRIVES");
        // The order of these fields is the order of f[0] to f[4] below. An unset variable needs
        // its own text, since a null pointer cannot become a string.
        say(s, command_tail(s) + "|" + own + "|" + (dos.resolve_path(own).host_path == exe ? "same" : "differs") +
                   "|" + (drives ? drives : "(unset)") + "|" + dos.canonical_path("x"));
    });
    EXPECT_EQ(r.exit_code, 0);
    const auto f = split(r.output, '|');
    // ASSERT rather than EXPECT, because indexing f would run past its end if the program had
    // printed fewer fields.
    ASSERT_EQ(f.size(), 5u) << r.output;
    EXPECT_EQ(f[0], " /W a\tb") << "arguments joined by single spaces; the tab stays";
    EXPECT_EQ(f[1].substr(0, 3), "A:\\") << "the program's folder lies in no drive: it becomes A:";
    EXPECT_EQ(f[2], "same") << "the own path leads to the program's file";
    const auto map = split(f[3], ';');
    EXPECT_NE(std::find(map.begin(), map.end(), "A=" + exe_folder()), map.end()) << f[3];
    EXPECT_NE(std::find(map.begin(), map.end(), "C=" + work.path()), map.end()) << f[3];
    EXPECT_EQ(f[4], "C:\\X") << "C: is the current folder and the current drive";
}

TEST(HostMain, ProgramStartedByAProgramOfTheKit) {
    TempDir work;
    work.mkdir("sub");
    // The byte 0x1f separates the DOS environment strings. The escape ends there only because 'P'
    // is no hex digit; a name starting with A to F would be swallowed into it.
    const std::map<std::string, std::string> env = {
        {"TALLYSET_PROGRAM_PATH", "C:\\KIT\\PROG.EXE"},
        {"TALLYSET_DOS_ENVIRONMENT", "COMSPEC=C:\\COMMAND.COM\x1fPATH=C:\\"},
        {"TALLYSET_DRIVES", "C=" + work.path()},
    };
    const ChildResult r = run_program({"prog", " /W  D:\\OUT"}, env, work / "sub", [](Services& s) {
        auto& dos = static_cast<HostServices&>(s);
        const auto [strings, own] = environment_of(s);
        std::string joined;
        for (const auto& e : strings) joined += e + ";";
        say(s, command_tail(s) + "|" + joined + "|" + own + "|" +
                   (::getenv("TALLYSET_PROGRAM_PATH") || ::getenv("TALLYSET_DOS_ENVIRONMENT") ? "leaked" : "gone") +
                   "|" + dos.canonical_path("x") + "|" + ::getenv("TALLYSET_DRIVES"));
    });
    EXPECT_EQ(r.exit_code, 0);
    const auto f = split(r.output, '|');
    ASSERT_EQ(f.size(), 6u) << r.output;
    EXPECT_EQ(f[0], " /W  D:\\OUT") << "argv[1] verbatim";
    EXPECT_EQ(f[1], "COMSPEC=C:\\COMMAND.COM;PATH=C:\\;");
    EXPECT_EQ(f[2], "C:\\KIT\\PROG.EXE");
    EXPECT_EQ(f[3], "gone") << "the child variables are not passed further";
    // C: is mapped to the parent of the working folder, so the remainder "sub" becomes the current
    // directory and "x" resolves below it.
    EXPECT_EQ(f[4], "C:\\SUB\\X") << "the working folder gives the starting directory";
    EXPECT_EQ(f[5], "C=" + work.path()) << "a map that holds everything is passed on unchanged";
}

TEST(HostMain, ComspecSetting) {
    TempDir work;
    auto strings_with = [&](const std::map<std::string, std::string>& env) {
        return run_program({"prog"}, env, work.path(), [](Services& s) {
                   for (const auto& e : environment_of(s).first) say(s, e + ";");
               }).output;
    };
    EXPECT_EQ(strings_with({{"TALLYSET_COMSPEC", "D:\\SHELL.COM"}}), "COMSPEC=D:\\SHELL.COM;");
    EXPECT_EQ(strings_with({{"TALLYSET_COMSPEC", ""}}), "") << "set but empty: no COMSPEC";
    const std::string fallback = strings_with({});
    // Without the setting the result depends on the machine running the test, so both no string
    // and a COMSPEC string pass.
    EXPECT_TRUE(fallback.empty() || fallback.rfind("COMSPEC=", 0) == 0) << fallback;
}

TEST(HostMain, EndOfInputWhileAKeyIsAwaitedIsABreak) {
    TempDir work;
    // No input is given, so the child's standard input is at its end when the key is asked for.
    // The exact output check also proves that "never" was not reached.
    const ChildResult r = run_program({"prog"}, {}, work.path(), [](Services& s) {
        say(s, "Key?");
        (void)s.console_in_echo();
        say(s, "never");
    });
    EXPECT_EQ(r.exit_code, exit_code_break);
    EXPECT_EQ(r.output, "Key?^C\r\n");
}

TEST(HostMain, KeysAndBytesPassUnchangedAndExitGivesTheCode) {
    TempDir work;
    const ChildResult r = run_program(
        {"prog"}, {}, work.path(),
        [](Services& s) {
            (void)s.console_in_echo();
            (void)s.console_in_echo();
            // Bytes above 0x7F, a backspace and a line end would show any translation on the way
            // out. The echoed "xn" comes before them in the output.
            say(s, "\xb0\xdb\x08\r\n");
            s.exit(7);
        },
        "xn");
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.output, "xn\xb0\xdb\x08\r\n");
}

TEST(HostMain, ReturningFromTheProgramExitsWithZero) {
    TempDir work;
    const ChildResult r = run_program({"prog"}, {}, work.path(), [](Services& s) { say(s, "done"); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "done");
}

TEST(HostMain, SettingsComeFromTheEnvironment) {
    TempDir work, b;
    const std::map<std::string, std::string> env = {
        {"TALLYSET_MEMORY", "4540"},
        {"TALLYSET_DOS_VERSION", "2.11"},
        {"TALLYSET_DRIVES", "C=" + work.path() + ";B=" + b.path()},
        {"TALLYSET_FREE_SPACE", "B=400000"},
        {"TALLYSET_DISK_FULL", "C=3"},
        {"TALLYSET_NOT_READY", "x!"},  // malformed: a warning on standard error, no effect
    };
    const ChildResult r = run_program({"prog"}, env, work.path(), [](Services& s) {
        (void)s.resize_memory(s.psp_segment(), 1024);
        (void)s.allocate_memory(2514);
        // Drive numbers count from 1 here, so 2 is B:, whose free space is set to 400000.
        const DiskFree f = s.disk_free_space(2);
        const uint16_t h = s.create_file("FULL.DAT", 0).value;
        uint8_t bytes[5] = {1, 2, 3, 4, 5};
        // The disk-full setting of 3 for C: cuts this write of 5 bytes short, and the count
        // returned is 3.
        const Result w = s.write_file(h, near_buffer(bytes), 5);
        const DosVersion v = s.dos_version();
        // A request for 0xFFFF paragraphs cannot be met, so value holds the largest free block.
        // 4540 less 1024 and 2514 leaves 1002, of which 1000 can be allocated.
        say(s, std::to_string(s.allocate_memory(0xFFFF).value) + " " +
                   std::to_string(uint32_t{f.free_clusters} * f.sectors_per_cluster * f.bytes_per_sector) + " " +
                   std::to_string(w.value) + " " + std::to_string(v.major) + "." + std::to_string(v.minor) + " [" +
                   environment_of(s).second + "]");
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "1000 400000 3 2.11 []") << "DOS 2 keeps no path behind the environment";
}

}  // namespace
}  // namespace host_test
