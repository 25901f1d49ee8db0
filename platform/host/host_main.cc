// Starting one of the kit's DOS programs as a host process: the machine it
// sees is worked out here once, then the program runs on HostServices.
//
// Contract between a parent program of the kit and its child (program
// execution, exec.cc, starts the child; this file reads what it is given):
// - argv[1] is the child's command tail exactly as DOS passes it, without
//   length byte and CR (leading space included), as the single argument.
//   A program started from a host shell instead gets its arguments joined by
//   single spaces, with one space in front, cut to 126 bytes.
// - TALLYSET_PROGRAM_PATH holds the child's own DOS path ("C:\DIR\X.EXE"),
//   which goes behind its environment. Its presence is what marks a child.
// - TALLYSET_DOS_ENVIRONMENT holds the child's DOS environment strings,
//   separated by the byte 1Fh. Without it, the environment is
//   "COMSPEC=" + default_comspec() (exec.h) when that is not empty, unless
//   TALLYSET_COMSPEC gives another value (set but empty: no COMSPEC at all).
// - TALLYSET_DRIVES is inherited: this program writes its full drive map
//   there (its own folder, and the interpreter's, added when no drive held
//   them), so a child sees the same drives.
// - The child's host working directory sets its starting current drive and
//   directory when it has no PC to share (the drive whose folder holds it,
//   the longest folder winning, and the DOS path below that folder);
//   otherwise C: (or the first mapped drive) at its root.
// The two child variables are removed from the process environment once
// read, so that they never leak to a program started some other way.
#include "platform/host/host_main.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/exec.h"
#include "platform/host/host_services.h"
#include "platform/host/stream_console.h"

namespace platform::host {
namespace {

std::string real_path(const char* path) {
    char buffer[PATH_MAX];
    return ::realpath(path, buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string working_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::vector<std::string> split_environment(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(dos_environment_separator, pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

DosState starting_state(const DriveMap& drives, const std::string& cwd) {
    DosState state{};
    for (auto& dir : state.current_directory) dir[0] = '\\';
    drives.put_in_first_disks(state);
    state.current_drive = 2;
    if (!drives.mapped(2)) {
        for (uint8_t d = 0; d < dos_drive_count; ++d) {
            if (drives.mapped(d)) {
                state.current_drive = d;
                break;
            }
        }
    }
    if (const auto here = drives.dos_path_of(cwd)) {
        const uint8_t d = static_cast<uint8_t>((*here)[0] - 'A');
        const std::string dir = here->substr(2);
        state.current_drive = d;
        if (dir.size() < static_cast<size_t>(DosState::directory_size)) {
            memset(state.current_directory[d], 0, DosState::directory_size);
            memcpy(state.current_directory[d], dir.data(), dir.size());
        }
    }
    return state;
}

[[noreturn]] void run_on_host(int argc, char** argv, const std::function<void(HostServices&)>& program,
                          PcNeed need) {
    std::vector<std::string> warnings;
    HostSettings settings = HostSettings::from_environment(warnings);
    ::unsetenv(setting_program_path);
    ::unsetenv(setting_dos_environment);

    const std::string cwd = working_directory();
    DriveMap drives;
    if (settings.drives) {
        const std::string errors = drives.parse_setting(*settings.drives);
        if (!errors.empty()) warnings.push_back(std::string(setting_drives) + ": " + errors);
    } else if (!drives.map(2, cwd)) {
        warnings.push_back("the current folder cannot be drive C:");
    }
    // The map as the parent gave it; anything added below is passed on.
    const std::optional<std::string> inherited_map =
        settings.drives ? std::optional<std::string>(drives.setting()) : std::nullopt;

    // The program's own file, as a DOS path on the drive that holds it.
    std::string own_dos_path;
    if (settings.program_path && !settings.program_path->empty()) {
        own_dos_path = *settings.program_path;
    } else {
        const std::string exe = real_path("/proc/self/exe");
        auto path = drives.dos_path_of(exe);
        if (!path && !exe.empty()) {
            const int d = drives.first_free_drive();
            const std::string folder = exe.substr(0, std::max<size_t>(1, exe.rfind('/')));
            if (d >= 0 && drives.map(static_cast<uint8_t>(d), folder)) path = drives.dos_path_of(exe);
        }
        own_dos_path = path.value_or("");
    }

    std::string tail;
    if (settings.program_path) {
        tail = argc > 1 ? argv[1] : "";
        if (tail.size() > static_cast<size_t>(max_command_tail)) tail.resize(max_command_tail);
    } else {
        tail = command_tail_from_arguments(argc, argv);
    }

    std::vector<std::string> environment;
    if (settings.dos_environment) {
        environment = split_environment(*settings.dos_environment);
    } else {
        const std::string comspec = settings.comspec ? *settings.comspec : default_comspec(drives);
        if (!comspec.empty()) environment.push_back("COMSPEC=" + comspec);
    }
    if (drives.setting() != inherited_map) ::setenv(setting_drives, drives.setting().c_str(), 1);

    const DosState state = starting_state(drives, cwd);
    std::unique_ptr<Console> console = attach_pc(need);
    StreamConsole* stream = nullptr;
    if (!console) {
        auto s = std::make_unique<StreamConsole>(0, 1, state);
        stream = s.get();
        console = std::move(s);
    }
    for (const auto& w : warnings) ::fprintf(stderr, "tallyset: %s\n", w.c_str());

    ProgramSetup setup{std::move(settings), std::move(drives), std::move(own_dos_path), std::move(tail),
                       std::move(environment)};
    HostServices services(*console, std::move(setup));
    if (stream != nullptr) stream->set_end_of_input_handler([&services] { services.break_program(); });
    program(services);
    services.end_program(0);
}

}  // namespace

int host_main(int argc, char** argv, ProgramEntry program, PcNeed need) {
    run_on_host(argc, argv, [program](HostServices& services) { program(services); }, need);
}

int host_main(int argc, char** argv, HostProgramEntry program, PcNeed need) {
    run_on_host(argc, argv, program, need);
}

}  // namespace platform::host
