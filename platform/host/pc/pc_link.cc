// Attaching a program to the host PC: the inherited one, or a new one.
//
// A new PC shows on the terminal when both standard input and standard
// output are terminals; otherwise it is headless: keys come from standard
// input, a transcript of console output goes to standard output, and the
// screen is seen through the TALLYSET_SCREEN dump.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/drives.h"
#include "platform/host/pc/pc_console.h"
#include "platform/host/pc_link.h"
#include "platform/host/settings.h"

namespace platform::host {

namespace {

// A new PC starts where a program on its own would: on the drive and in
// the directory that hold the host working directory, else at the root of
// C: (or of the first mapped drive). The drives are those the program was
// given (host_main leaves its full map in TALLYSET_DRIVES).
void starting_state(DosState& dos) {
    char cwd_buffer[PATH_MAX];
    const std::string cwd = ::getcwd(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : "";
    DriveMap drives;
    if (const char* setting = std::getenv(setting_drives)) (void)drives.parse_setting(setting);
    else if (!cwd.empty()) (void)drives.map(2, cwd);  // a bad entry was reported by host_main
    for (auto& d : dos.current_directory) {
        std::memset(d, 0, DosState::directory_size);
        d[0] = '\\';
    }
    drives.put_in_first_disks(dos);
    dos.current_drive = 2;
    if (!drives.mapped(2)) {
        for (uint8_t d = 0; d < DosState::drive_count; ++d)
            if (drives.mapped(d)) {
                dos.current_drive = d;
                break;
            }
    }
    if (const auto here = drives.dos_path_of(cwd)) {
        const uint8_t d = static_cast<uint8_t>((*here)[0] - 'A');
        const std::string dir = here->substr(2);
        dos.current_drive = d;
        if (dir.size() < static_cast<size_t>(DosState::directory_size))
            std::memcpy(dos.current_directory[d], dir.data(), dir.size());
    }
}

}  // namespace

std::unique_ptr<Console> attach_pc(PcNeed need) {
    using namespace pc;
    MappedImage inherited = attach_inherited_image();
    if (inherited.image) {
        PcOptions o;
        o.creator = false;
        o.in_fd = 0;
        o.out_fd = inherited.image->headless ? 1 : -1;
        return std::make_unique<PcConsole>(inherited, o);
    }
    if (need == PcNeed::inherit_only) return nullptr;

    std::string problem;
    const PcSettings settings = settings_from_environment(&problem);
    if (!problem.empty()) std::fputs(("tallyset: " + problem).c_str(), stderr);
    MappedImage m = create_shared_image();
    if (!m.image) m = create_private_image();  // no memory files: programs it starts get their own PC
    if (!m.image) return nullptr;
    const bool terminal = isatty(0) == 1 && isatty(1) == 1;
    init_image(m.image, settings, !terminal);
    starting_state(m.image->dos);

    PcOptions o;
    o.creator = true;
    o.in_fd = 0;
    o.out_fd = 1;
    o.front_end = terminal;
    if (const char* dump = std::getenv("TALLYSET_SCREEN"); dump && *dump) o.dump_path = dump;
    return std::make_unique<PcConsole>(m, o);
}

}  // namespace platform::host
