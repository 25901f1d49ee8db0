// Programs for the tests and fuzz targets that look for the extractor's
// field pair in a program, written from the ELF and MZ layouts alone: an
// ELF program with the section the host extractor keeps the pair in, and
// the fields of an MZ header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace test_support {

// An ELF program (64- or 32-bit, little-endian) laid out as its header,
// three section headers (none, the section names, .scribx_own) and the
// names, then room bytes of 90h. The pair's section lies at pair_at (by
// default where the room starts) and is pair_length bytes long.
struct ElfLayout {
    bool wide = true;
    int64_t pair_at = -1;
    uint64_t pair_length = 17;
    size_t room = 17;
};
std::string elf_program(const ElfLayout& layout);
// Where the room starts.
size_t elf_room_at(bool wide);

// The 28 bytes of fields of an MZ header for a program of size bytes with
// a header of header_paragraphs and its entry point at CS 0, IP ip.
std::string mz_header(uint32_t size, uint16_t header_paragraphs, uint16_t ip);

}  // namespace test_support
