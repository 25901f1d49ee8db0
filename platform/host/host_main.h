// Starting one of the kit's DOS programs as a host process.
//
// host_main sets up the machine the program sees (drives mapped to host
// folders, simulated conventional memory with the program segment prefix,
// the command tail made of the host arguments, the DOS environment with the
// program's own path behind it, the console or the host PC), runs the
// program's entry and gives its exit code.
#pragma once

#include "platform/host/pc_link.h"
#include "platform/services.h"

namespace platform::host {

class HostServices;

// A program's entry: runs the program and ends it through Services::exit.
using ProgramEntry = void (*)(platform::Services& services);
// The entry of a program that belongs to the host layer itself (the command
// interpreter): it is given the host's services whole.
using HostProgramEntry = void (*)(HostServices& services);

int host_main(int argc, char** argv, ProgramEntry program, PcNeed need);
int host_main(int argc, char** argv, HostProgramEntry program, PcNeed need);

}  // namespace platform::host
