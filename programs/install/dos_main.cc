// INSTALL.COM on DOS: the installer's core on the DOS services.
#include "installer/run.h"
#include "platform/dos/dos_services.h"

extern "C" [[noreturn]] void dos_program() {
    platform::dos::DosServices dos;
    installer::program_main(dos);
    dos.exit(0);
}
