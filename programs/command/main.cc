// The kit's command interpreter as a host program: what COMSPEC names on the
// host PC (platform/host/interpreter/interpreter.h). It needs a screen, so it
// makes a PC when it was not started on one.
#include "platform/host/host_main.h"
#include "platform/host/interpreter/interpreter.h"

int main(int argc, char** argv) {
    return platform::host::host_main(argc, argv, platform::host::interpreter::interpreter_main,
                                     platform::host::PcNeed::create);
}
