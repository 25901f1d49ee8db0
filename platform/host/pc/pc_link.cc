// Placeholder until the host PC lands: no PC is ever attached.
#include "platform/host/pc_link.h"

namespace platform::host {

std::unique_ptr<Console> attach_pc(PcNeed) { return nullptr; }

}  // namespace platform::host
