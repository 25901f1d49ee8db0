// image_cut FILE: cuts a linked INSTALL.COM behind its last loaded segment
// and checks the settings block invariants on the result.
// image_cut --check FILE: only checks them (the DOS INSTALL.COM, whose file
// is its loaded image as it stands).
//
// Everything the program loader reads lies in the PT_LOAD segments; the
// section header table, .symtab, .strtab, .comment and the debug sections
// lie behind them and are dropped, and the ELF header stops pointing at a
// section table. The settings block is linked as the last file-backed
// section (settings_last.ld), so afterwards it lies at the end of the file.
// The checks: the 13-letter marker occurs exactly once, and the whole
// settings block (from its first tag to the FF FF that ends it) lies within
// the last 2000 bytes with the slot 6 bytes behind the marker.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t search_window = 2000;
constexpr size_t marker_offset = 4;       // from the block's first byte
constexpr size_t block_size = 157;
constexpr size_t marker_to_slot = 6;

int fail(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "image_cut: %s: %s\n", file.c_str(), why.c_str());
    return 1;
}

// The settings block as setup finds it: the marker once, the whole block
// within the file's last 2000 bytes, laid out as built.
int check_block(const std::string& path, const std::vector<unsigned char>& image) {
    const std::string marker = std::string("Patch") + "Location";
    std::string bytes(image.begin(), image.end());
    size_t first = bytes.find(marker);
    if (first == std::string::npos) return fail(path, "no settings block");
    if (bytes.find(marker, first + 1) != std::string::npos) {
        return fail(path, "the marker occurs more than once");
    }
    size_t block = first - marker_offset;
    if (first < marker_offset || block + block_size > bytes.size() ||
        block < bytes.size() - std::min(bytes.size(), search_window)) {
        return fail(path, "the settings block is not within the last 2000 bytes");
    }
    size_t slot = first + marker.size() + marker_to_slot;
    if (bytes[slot - 1] != '"' || static_cast<unsigned char>(bytes[block + block_size - 1]) != 0xFF) {
        return fail(path, "the settings block is not laid out as built");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check_only = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check_only) {
        std::fprintf(stderr, "usage: image_cut [--check] FILE\n");
        return 2;
    }
    std::string path = argv[argc - 1];
    std::vector<unsigned char> image;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(path, "cannot read");
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (check_only) return check_block(path, image);
    Elf64_Ehdr header;
    if (image.size() < sizeof header) return fail(path, "not an ELF file");
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return fail(path, "not a little-endian 64-bit ELF file");
    }
    size_t end = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof ph > image.size()) return fail(path, "program header outside the file");
        std::memcpy(&ph, image.data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD && ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
    }
    if (end == 0 || end > image.size()) return fail(path, "no loaded segment inside the file");
    if (header.e_phoff + size_t{header.e_phnum} * header.e_phentsize > end) {
        return fail(path, "program headers lie behind the loaded segments");
    }
    image.resize(end);
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = SHN_UNDEF;
    std::memcpy(image.data(), &header, sizeof header);

    if (int failed = check_block(path, image)) return failed;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return fail(path, "cannot write");
    return 0;
}
