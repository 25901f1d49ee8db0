// SCRIBX.EXE on DOS: the extractor core on the DOS services. The CRC-16 of
// the extraction loop is the table form written out in assembly
// (platform/dos/crc16_lods.h); the same results, checked in DOSBox by every
// extraction the tests compare with the host's.
#include "extractor/crc16.h"
#include "extractor/driver.h"
#include "platform/dos/crc16_lods.h"
#include "platform/dos/dos_services.h"

uint16_t extractor::crc16_input_block(uint16_t crc, platform::input_ptr<const uint8_t> data, uint16_t count) {
    return platform::dos::crc16_input(crc, extractor::crc16_table.entry, data, count);
}

uint16_t extractor::crc16_output_block(uint16_t crc, platform::output_ptr<const uint8_t> data, uint16_t count) {
    return platform::dos::crc16_output(crc, extractor::crc16_table.entry, data, count);
}

// The paragraphs the program's image, data and stack take from its PSP on
// (platform/dos/exe.ld): the symbol's address is the number.
extern "C" char __kept_paragraphs[];

extern "C" [[noreturn]] void dos_program() {
    platform::dos::DosServices dos;
    extractor::run_extractor(dos, extractor::embedded_own_fields(),
                             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__kept_paragraphs)));
    dos.exit(0);
}
