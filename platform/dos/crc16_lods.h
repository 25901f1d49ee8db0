// The CRC-16 table form over a block in FS or GS, for the DOS programs'
// crc16_input_block and crc16_output_block (extractor/crc16.h): six
// instructions a byte (load, index, shift, lookup, count) where the compiled
// loop of crc16_update takes eleven, and the extraction loop runs it over
// every byte it writes.
#pragma once

#include <stdint.h>

#include "platform/far.h"

namespace platform::dos {

// table: the 256 entries of crc16_update's table.
#define TALLYSET_CRC16_LOOP(segment)             \
    "jcxz 2f\n"                                  \
    "1:\n\t"                                     \
    "lodsb " segment ":(%%si)\n\t"               \
    "xorb %%dl, %%al\n\t"                        \
    "movzbl %%al, %%ebx\n\t"                     \
    "shrw $8, %%dx\n\t"                          \
    "xorw (%%edi,%%ebx,2), %%dx\n\t"             \
    "loop 1b\n"                                  \
    "2:"

inline uint16_t crc16_input(uint16_t crc, const uint16_t* table, input_ptr<const uint8_t> data, uint16_t count) {
    uint16_t si = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
    asm volatile(TALLYSET_CRC16_LOOP("%%fs")
                 : "+d"(crc), "+S"(si), "+c"(count)
                 : "D"(table)
                 : "ax", "bx", "memory", "cc");
    return crc;
}

inline uint16_t crc16_output(uint16_t crc, const uint16_t* table, output_ptr<const uint8_t> data, uint16_t count) {
    uint16_t si = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
    asm volatile(TALLYSET_CRC16_LOOP("%%gs")
                 : "+d"(crc), "+S"(si), "+c"(count)
                 : "D"(table)
                 : "ax", "bx", "memory", "cc");
    return crc;
}

#undef TALLYSET_CRC16_LOOP

}  // namespace platform::dos
