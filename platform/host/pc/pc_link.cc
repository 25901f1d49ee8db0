// Attaching a program to the host PC: the inherited one, or a new one.
//
// A new PC shows on the terminal when both standard input and standard
// output are terminals; otherwise it is headless: keys come from standard
// input, a transcript of console output goes to standard output, and the
// screen is seen through the TALLYSET_SCREEN dump.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/pc/pc_console.h"
#include "platform/host/pc_link.h"

namespace platform::host {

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
    DosState& dos = m.image->dos;
    dos.current_drive = 2;  // C:
    for (auto& d : dos.current_directory) std::strcpy(d, "\\");

    PcOptions o;
    o.creator = true;
    o.in_fd = 0;
    o.out_fd = 1;
    o.front_end = terminal;
    if (const char* dump = std::getenv("TALLYSET_SCREEN"); dump && *dump) o.dump_path = dump;
    return std::make_unique<PcConsole>(m, o);
}

}  // namespace platform::host
