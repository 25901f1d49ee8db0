// SCRIBX on the host: the extractor core on the host DOS layer. The host's
// extraction loop takes the CRC-16 by carry-less multiply on 256-bit
// registers where the processor has them (crc16_wide.h), else on 128-bit
// ones, else by interleaved slicing (platform/host/crc16_sliced.h): identical
// results, checked against the table form in the extractor tests. The DOS
// program keeps the table form.
#include "extractor/crc16.h"
#include "extractor/driver.h"
#include "platform/host/crc16_wide.h"
#include "platform/host/host_main.h"

uint16_t extractor::crc16_input_block(uint16_t crc, const uint8_t* data, uint16_t count) {
    return platform::host::crc16_wide_host(crc, data, count);
}

uint16_t extractor::crc16_output_block(uint16_t crc, const uint8_t* data, uint16_t count) {
    return platform::host::crc16_wide_host(crc, data, count);
}

int main(int argc, char** argv) {
    return platform::host::host_main(argc, argv, extractor::program_main,
                                     platform::host::PcNeed::inherit_only);
}
