// INSTALL.COM on DOS: the installer's core on the DOS services. The program
// keeps only the block its image, data and stack take (platform/dos/com.ld),
// not the whole 64 KB segment, so that the command interpreter and SCRIBX
// have the rest of memory.
#include "installer/run.h"
#include "installer/settings_block.h"
#include "platform/dos/dos_services.h"

// The paragraphs from the PSP on that the program takes: the linker script's
// symbol, whose address is the number.
extern "C" char __kept_paragraphs[];

extern "C" [[noreturn]] void dos_program() {
    platform::dos::DosServices dos;
    installer::run_installation(dos, installer::settings_block.bytes, installer::settings_block_size,
                                static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__kept_paragraphs)));
}
