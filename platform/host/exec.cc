// Placeholder until program execution on the host PC lands.
#include "platform/host/exec.h"

namespace platform::host {

ExecOutcome run_program(HostServices&, const std::string&, const std::string&, const std::string&,
                        const std::string&) {
    return ExecOutcome{platform::dos_file_not_found, 0};
}

std::string default_comspec() { return ""; }

}  // namespace platform::host
