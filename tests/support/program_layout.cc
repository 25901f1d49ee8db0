#include "tests/support/program_layout.h"

#include "tests/support/byte_layout.h"

namespace test_support {
namespace {

constexpr char section_names[] = "\0.shstrtab\0.scribx_own\0";
constexpr size_t section_names_size = sizeof section_names - 1;  // the last NUL is the literal's

size_t header_size(bool wide) { return wide ? 64 : 52; }
size_t section_header_size(bool wide) { return wide ? 64 : 40; }

std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

}  // namespace

size_t elf_room_at(bool wide) { return header_size(wide) + 3 * section_header_size(wide) + section_names_size; }

std::string elf_program(const ElfLayout& e) {
    const size_t header = header_size(e.wide), entry = section_header_size(e.wide);
    const uint64_t names_at = header + 3 * entry, room_at = elf_room_at(e.wide);
    const uint64_t pair_at = e.pair_at < 0 ? room_at : static_cast<uint64_t>(e.pair_at);
    auto word = [&](uint64_t v) { return e.wide ? le64(v) : le32(static_cast<uint32_t>(v)); };
    std::string p = std::string("\x7F" "ELF", 4) + static_cast<char>(e.wide ? 2 : 1) + "\x01\x01";
    p.resize(16, '\0');
    // Type (executable), machine (x86-64), version, entry, program and
    // section header offsets, flags, then the sizes and counts.
    p += le16(2) + le16(62) + le32(1) + word(0) + word(0) + word(header) + le32(0);
    p += le16(static_cast<uint16_t>(header)) + le16(0) + le16(0) + le16(static_cast<uint16_t>(entry)) + le16(3) +
         le16(1);
    auto section = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t length) {
        std::string s = le32(name) + le32(type) + word(0) + word(0) + word(offset) + word(length);
        s.resize(entry, '\0');
        return s;
    };
    p += section(0, 0, 0, 0) + section(1, 3, names_at, section_names_size) + section(11, 1, pair_at, e.pair_length);
    p.append(section_names, section_names_size);
    p.resize(room_at + e.room, '\x90');
    return p;
}

std::string mz_header(uint32_t size, uint16_t header_paragraphs, uint16_t ip) {
    // Signature, bytes in the last page, pages, relocations, header
    // paragraphs, least and most memory, SS, SP, checksum, IP, CS, the
    // relocations' offset, overlay.
    return "MZ" + le16(static_cast<uint16_t>(size % 512)) + le16(static_cast<uint16_t>((size + 511) / 512)) +
           le16(0) + le16(header_paragraphs) + le16(0x20) + le16(0xFFFF) + le16(0) + le16(0x800) + le16(0) +
           le16(ip) + le16(0) + le16(0x1C) + le16(0);
}

}  // namespace test_support
