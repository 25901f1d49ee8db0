// SCRIBX on the host: the extractor core on the host DOS layer. The host's
// extraction loop takes the CRC-16 by carry-less multiply where the
// processor has it, else by interleaved slicing (packer/crc16_sliced.h:
// identical results, checked against the table form in the extractor
// tests); the DOS program keeps the table form.
#include "extractor/crc16.h"
#include "extractor/driver.h"
#include "packer/crc16_sliced.h"
#include "platform/host/host_main.h"

uint16_t extractor::crc16_block(uint16_t crc, platform::FarBytes data, uint16_t count) {
    return packer::crc16_host(crc, data.ptr, count);
}

int main(int argc, char** argv) {
    return platform::host::host_main(argc, argv, extractor::program_main,
                                     platform::host::PcNeed::inherit_only);
}
