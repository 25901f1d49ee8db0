// A program of the kit for the interpreter tests: shows that a program run
// from the interpreter writes on the caller's screen and reads the caller's
// keyboard. Prints "PROBE" and its command tail; with KEY in the tail it
// asks "KEY? " and reads a key with echo (01h); EXIT=N sets its exit code.
#include <string>

#include "platform/host/host_main.h"

namespace {

void probe(platform::Services& s) {
    const platform::SystemArea psp = s.system_area(s.psp_segment());
    std::string tail;
    for (uint16_t i = 0; i < psp.get8(0x80); ++i) tail += static_cast<char>(psp.get8(static_cast<uint16_t>(0x81 + i)));
    auto say = [&](const std::string& t) {
        for (char c : t) s.console_out(static_cast<uint8_t>(c));
    };
    say("PROBE" + tail + "\r\n");
    if (tail.find("KEY") != std::string::npos) {
        say("KEY? ");
        (void)s.console_in_echo();  // shown by its echo
        say("\r\n");
    }
    uint8_t code = 0;
    if (const size_t at = tail.find("EXIT="); at != std::string::npos)
        code = static_cast<uint8_t>(std::stoi(tail.substr(at + 5)));
    s.exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    return platform::host::host_main(argc, argv, probe, platform::host::PcNeed::inherit_only);
}
