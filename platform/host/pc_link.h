// Attaching a program to the host PC (screen, keyboard buffer, shared DOS
// state). Programs started by another program of the kit inherit the PC of
// their parent; a program that needs a screen and has no PC to inherit
// creates one (with the terminal front end, or headless).
#pragma once

#include <memory>

#include "platform/host/console.h"

namespace platform::host {

enum class PcNeed {
    inherit_only,  // use the parent's PC if there is one, else none (the self-extractor)
    create,        // use the parent's PC, or make a new one (the installer, `tallyset dos`)
};

// Gives the PC console, or null when need is inherit_only and no PC is there.
std::unique_ptr<Console> attach_pc(PcNeed need);

}  // namespace platform::host
