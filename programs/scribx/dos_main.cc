// SCRIBX.EXE on DOS: the extractor core on the DOS services.
#include "extractor/driver.h"
#include "platform/dos/dos_services.h"

// The paragraphs the program's image, data and stack take from its PSP on
// (platform/dos/exe.ld): the symbol's address is the number.
extern "C" char __kept_paragraphs[];

extern "C" [[noreturn]] void dos_program() {
    platform::dos::DosServices dos;
    extractor::run_extractor(dos, extractor::embedded_own_fields(),
                             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__kept_paragraphs)));
    dos.exit(0);
}
