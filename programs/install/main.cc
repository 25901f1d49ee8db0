// INSTALL.COM on the host: the installer's core run on the host PC.
#include "installer/run.h"
#include "platform/host/host_main.h"

int main(int argc, char** argv) {
    return platform::host::host_main(argc, argv, installer::program_main,
                                     platform::host::PcNeed::create);
}
