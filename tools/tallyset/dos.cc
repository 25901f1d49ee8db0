// `tallyset dos`: the kit's DOS prompt over host folders.
//
// Maps the drives, names the kit's command interpreter as COMSPEC on a drive
// of its own (exec.h) and replaces itself with the interpreter, started as
// a program of the kit would start it, so that the interpreter makes the PC
// (on the terminal, or headless) and every program run from the prompt
// shares it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/drives.h"
#include "platform/host/exec.h"
#include "platform/host/pc/pc_image.h"
#include "platform/host/settings.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

const char usage_text[] =
    "usage: tallyset dos [--drive X=FOLDER ...] [-c COMMAND]\n"
    "\n"
    "Opens the kit's DOS prompt on a text-mode PC: on the terminal when standard\n"
    "input and output are terminals, otherwise headless (keys from standard input,\n"
    "a transcript on standard output, TALLYSET_SCREEN=FILE for a screen dump).\n"
    "\n"
    "  --drive X=FOLDER  maps drive X: to a host folder (repeatable), besides the\n"
    "                    drives of TALLYSET_DRIVES (a letter given here loses what\n"
    "                    that gave it); with neither, C: is the current folder.\n"
    "                    A letter given several folders holds a set of disks.\n"
    "  -c COMMAND        runs COMMAND at the prompt first, as if typed.\n"
    "\n"
    "Disk sets: --drive A=DISK1 --drive A=DISK2 ... (or TALLYSET_DRIVES=\n"
    "\"A=DISK1;A=DISK2\") puts DISK1 in drive A:; CTRL-F4 puts the next disk in\n"
    "(after the last, the first again), on a terminal or headless (ESC [ 1 ; 5 S\n"
    "in standard input). The key goes to the drive, never to the program. A disk\n"
    "change sends the drive's current directory back to its root; a file opened\n"
    "on a disk no longer in the drive asks for it back (\"Invalid disk change\",\n"
    "Abort, Retry, Ignore, Fail?) when it is read or written.\n"
    "\n"
    "The prompt knows drive changes (C:), CD, DIR, COPY, TYPE, CLS, VER, MD and\n"
    "EXIT, and runs the kit's programs by DOS path or name. The kit's command\n"
    "interpreter is COMSPEC, on a drive of its own (Z: when free).\n"
    "Settings: TALLYSET_PC_ROWS (25, 43, 50), TALLYSET_PC_ADAPTER (vga, mono,\n"
    "cga, mda), TALLYSET_PC_BLINK (blink, bright).\n";

enum { help, drive_option, command_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {drive_option, "-d", "--drive", "a drive and folder (X=FOLDER)"},
    {command_option, "-c", nullptr, "a command"},
};

}  // namespace

int run_dos(const CommandArguments& args) {
    std::vector<std::string> drive_args;
    std::string command;
    bool have_command = false;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case drive_option: drive_args.push_back(a.value); break;
            case command_option:
                command = a.value;
                have_command = true;
                break;
            default: return usage_error("dos", "unexpected argument '" + shown(a.value) + "'", usage_text);
        }
    }
    if (!reader.error().empty()) return usage_error("dos", reader.error(), usage_text);

    // TALLYSET_DRIVES first, then --drive on top; neither: C: is here.
    platform::host::DriveMap drives;
    std::string errors;
    if (const char* setting = std::getenv(platform::host::setting_drives))
        errors = drives.parse_setting(setting);
    if (drive_args.empty() && !std::getenv(platform::host::setting_drives)) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd) || !drives.map(2, cwd)) errors = "the current folder cannot be C:";
    }
    // One setting, so that a letter given several folders gets them all as
    // its disks, and loses what TALLYSET_DRIVES gave it.
    std::string given;
    for (const std::string& d : drive_args) given += (given.empty() ? "" : ";") + d;
    if (const std::string e = drives.parse_setting(given); !e.empty()) errors += (errors.empty() ? "" : "; ") + e;
    if (!errors.empty()) {
        std::fprintf(stderr, "tallyset dos: %s\n", shown(errors).c_str());
        return 2;
    }
    const std::string comspec = platform::host::default_comspec(drives);
    if (comspec.empty()) {
        std::fprintf(stderr,
                     "tallyset dos: the kit's command interpreter (kit/COMMAND.COM) was not "
                     "found; build the kit first (scripts/setup)\n");
        return 2;
    }
    const uint8_t letter = static_cast<uint8_t>(comspec[0] - 'A');
    const std::string interpreter = drives.disks(letter).front() + "/" + comspec.substr(3);

    ::setenv(platform::host::setting_drives, drives.setting().c_str(), 1);
    ::setenv(platform::host::setting_program_path, comspec.c_str(), 1);
    ::setenv(platform::host::setting_dos_environment, ("COMSPEC=" + comspec).c_str(), 1);
    ::unsetenv(platform::host::pc::pc_fd_variable);  // a new PC, whatever started us
    std::string tail = have_command ? " /K " + command : "";
    std::string program = interpreter;
    char* argv[] = {program.data(), tail.data(), nullptr};
    ::execv(interpreter.c_str(), argv);
    std::fprintf(stderr, "tallyset dos: cannot run %s: %s\n", shown(interpreter).c_str(), std::strerror(errno));
    return 2;
}

}  // namespace tallyset
