/*
 * Finds the field pair inside an extractor program, fills it in for a new self-extracting file,
 * and reads it back to tell where the archive in a finished one starts. The checks work on
 * ProgramBytes, a size with a read function, so the same code serves a file on disk and an image
 * in memory. own_fields_offset() is the centre: set_own_fields() writes at the place it returns
 * and archive_offset_of() reads there. The archive has to be appended directly behind the image,
 * because the image's size is what gets stored as the archive's offset.
 */
#include "tools/tallyset/sfx_image.h"

#include <sys/stat.h>

#include <cstring>

#include "extractor/own_fields.h"
#include "packer/archive_writer.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

// Reads a little-endian number of up to 8 bytes, highest byte first: 34 12 with width 2 gives
// 0x1234.
uint64_t get(const uint8_t* b, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// The MZ header's fields, the first 28 bytes of every MZ program.
constexpr uint64_t mz_fields_size = 0x1C;

// The caller's buffer must have room for mz_fields_size bytes, and its content counts only when
// the result is true.
bool is_mz(const ProgramBytes& b, uint8_t* header) {
    return b.size >= mz_fields_size && b.read(0, mz_fields_size, header) && header[0] == 'M' && header[1] == 'Z';
}

// MZ header fields (16-bit words at these offsets).
constexpr uint64_t mz_last_page_bytes = 2;
constexpr uint64_t mz_pages = 4;
// Counted in units of 16 bytes; the load image starts at this value times 16.
constexpr uint64_t mz_header_paragraphs = 8;
constexpr uint64_t mz_entry_ip = 20;
constexpr uint64_t mz_entry_cs = 22;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string default_extractor_program(bool dos) {
    const std::string dir = tool_directory();
    if (dos) return dir + "/dos/SCRIBX.EXE";
    for (const char* rel : {"/scribx", "/programs/scribx"})
        if (exists(dir + rel)) return dir + rel;
    // With neither candidate present the first path is still returned, so that the failure to open
    // it names a file the user can look for.
    return dir + "/scribx";
}

std::optional<uint32_t> mz_program_size(const ProgramBytes& b) {
    uint8_t h[mz_fields_size];
    if (!is_mz(b, h)) return std::nullopt;
    const uint64_t pages = get(h + mz_pages, 2);
    const uint64_t last = get(h + mz_last_page_bytes, 2);
    if (pages == 0 || last >= 512) return std::nullopt;
    // The last page may be partly filled, with 0 standing for a full one. For 3 pages and 100
    // bytes in the last, 1536 - 412 gives 1124; for 3 pages and 0 it is 1536.
    const uint64_t size = pages * 512 - (last == 0 ? 0 : 512 - last);
    if (size > b.size) return std::nullopt;
    return static_cast<uint32_t>(size);
}

// The function holds a reference to the vector, which must outlive the returned ProgramBytes.
ProgramBytes bytes_of(const std::vector<uint8_t>& image) {
    return ProgramBytes{image.size(), [&image](uint64_t offset, size_t size, uint8_t* out) {
                            // Compared by subtraction, since offset + size could wrap for an
                            // offset taken from a damaged header.
                            if (offset > image.size() || size > image.size() - offset) return false;
                            std::memcpy(out, image.data() + offset, size);
                            return true;
                        }};
}

ProgramBytes bytes_of(const InputFile& file) {
    return ProgramBytes{file.size(), [&file](uint64_t offset, size_t size, uint8_t* out) {
                            size_t got = 0;
                            std::string error;
                            // A short read counts as a failure, so callers never look at a partly
                            // filled buffer.
                            return file.read_at(offset, out, size, &got, &error) && got == size;
                        }};
}

std::optional<uint64_t> own_fields_offset(const ProgramBytes& program, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<uint64_t> {
        if (error) *error = why;
        return std::nullopt;
    };
    uint8_t mz[mz_fields_size];
    if (is_mz(program, mz)) {
        const uint64_t image = get(mz + mz_header_paragraphs, 2) * 16;
        // The entry point must be 0:17, the first byte behind the pair, which shows that the
        // program's code makes room for the pair at the start of its image.
        if (get(mz + mz_entry_cs, 2) != 0 || get(mz + mz_entry_ip, 2) != extractor::own_fields_size ||
            image + extractor::own_fields_size > program.size)
            return fail("an MZ program whose load image does not open with the field pair: "
                        "not the DOS extractor program");
        // A header too short for its own fields would have the pair
        // written over them.
        if (image < mz_fields_size)
            return fail("an MZ program whose load image starts inside its header: not the DOS extractor program");
        return image;
    }
    uint8_t h[0x40];
    if (program.size < sizeof h || !program.read(0, sizeof h, h) || std::memcmp(h, "\x7F" "ELF", 4) != 0)
        return fail("neither an ELF nor an MZ program");
    // get() reads little-endian numbers only, so the byte order is settled before any field is
    // taken.
    if (h[5] != 1) return fail("not a little-endian ELF program");
    const bool wide = h[4] == 2;
    if (!wide && h[4] != 1) return fail("unknown ELF class");
    const uint64_t size = program.size;
    const uint64_t shoff = wide ? get(h + 0x28, 8) : get(h + 0x20, 4);
    const uint64_t shentsize = get(h + (wide ? 0x3A : 0x2E), 2);
    const uint64_t shnum = get(h + (wide ? 0x3C : 0x30), 2);
    const uint64_t shstrndx = get(h + (wide ? 0x3E : 0x32), 2);
    const uint64_t need = wide ? 0x40 : 0x28;
    // shoff is compared with size first, so that size - shoff cannot wrap. A header count of 0 is
    // refused here too, as no index is below it.
    if (shentsize < need || shstrndx >= shnum || shoff > size || shnum * shentsize > size - shoff)
        return fail("damaged ELF section headers");
    // At most 65,535 headers of at most 65,535 bytes, checked against the size above.
    std::vector<uint8_t> headers(static_cast<size_t>(shnum * shentsize));
    if (!program.read(shoff, headers.size(), headers.data())) return fail("damaged ELF section headers");
    auto section = [&](uint64_t i, uint64_t& name, uint64_t& offset, uint64_t& length) {
        const uint8_t* at = headers.data() + i * shentsize;
        name = get(at, 4);
        offset = wide ? get(at + 24, 8) : get(at + 16, 4);
        length = wide ? get(at + 32, 8) : get(at + 20, 4);
    };
    uint64_t sname, strings, strings_size;
    section(shstrndx, sname, strings, strings_size);
    if (strings > size || strings_size > size - strings) return fail("damaged ELF section names");
    const std::string wanted = SCRIBX_OWN_FIELDS_SECTION;
    // One byte longer than the name, so that the closing zero is compared as well and a section
    // whose name merely begins with the wanted one does not match.
    std::vector<uint8_t> candidate(wanted.size() + 1);
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t name, offset, length;
        section(i, name, offset, length);
        // name + wanted.size() is where the closing zero would lie, and it must be inside the name
        // table. For a 5-letter name in a table of 20 bytes, 14 is the last start that fits.
        if (name + wanted.size() >= strings_size) continue;
        if (!program.read(strings + name, candidate.size(), candidate.data()) ||
            std::memcmp(candidate.data(), wanted.c_str(), candidate.size()) != 0)
            continue;
        // The pair opens the section; a sanitizer build pads it behind.
        if (length < extractor::own_fields_size || length > size || offset > size - length)
            return fail("section " SCRIBX_OWN_FIELDS_SECTION " does not hold the 17-byte field pair");
        // The pair is written where it lies, so it must leave the bytes it
        // is found by as they are; else the file made would not show its
        // archive (nor its program its sections).
        auto over = [&](uint64_t from, uint64_t count) {
            // Two half-open ranges overlap when each starts before the other ends. Against a
            // header of 64 bytes, a pair at 60 overlaps and one at 64 does not.
            return offset < from + count && from < offset + extractor::own_fields_size;
        };
        if (over(0, wide ? 0x40 : 0x34) || over(shoff, headers.size()) || over(strings, strings_size))
            return fail("section " SCRIBX_OWN_FIELDS_SECTION " lies over the ELF headers or the section names");
        return offset;
    }
    return fail("no section " SCRIBX_OWN_FIELDS_SECTION ": not the extractor program");
}

std::optional<std::string> own_name_for(const std::string& output_path, std::string* error) {
    // Only the part behind the last slash is judged and stored: "out/GAME.EXE" gives GAME.EXE.
    const size_t slash = output_path.rfind('/');
    const std::string file = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    const std::optional<std::string> name = packer::dos_file_name(file);
    if (!name && error)
        *error = "the output name '" + shown(file) +
                 "' is not a DOS 8.3 file name (up to 8 letters, digits or _-!#$%&'()@^`{}~, "
                 "optionally a dot and up to 3 more, not a device name); "
                 "the extractor stores it as its own name";
    return name;
}

// The image must be complete when it comes in, because its size becomes the archive offset; bytes
// added to it afterwards would make that offset wrong. On failure the image is unchanged.
bool set_own_fields(std::vector<uint8_t>& image, const std::string& name, std::string* error) {
    const std::optional<uint64_t> at = own_fields_offset(bytes_of(image), error);
    if (!at) return false;
    if (image.size() > 0x7FFFFFFFu) {
        if (error) *error = "the program is too large";
        return false;
    }
    uint8_t mz[mz_fields_size];
    // An empty result also differs from the size, so a header with unusable page counts is refused
    // like one with bytes behind the program, such as an archive already appended.
    if (is_mz(bytes_of(image), mz) && mz_program_size(bytes_of(image)) != image.size()) {
        if (error) *error = "the MZ header does not give the program's size: it is not a bare extractor program";
        return false;
    }
    const uint32_t offset = static_cast<uint32_t>(image.size());
    uint8_t* p = image.data() + *at;
    // Stored lowest byte first whatever the host's order: a size of 70,000 (0x11170) becomes 70 11
    // 01 00.
    for (int i = 0; i < 4; ++i) p[extractor::archive_offset_at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (uint16_t i = 0; i < extractor::own_name_size; ++i)
        p[extractor::own_name_at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    return true;
}

std::optional<uint32_t> archive_offset_of(const ProgramBytes& file) {
    uint8_t pair[extractor::own_fields_size];
    if (const std::optional<uint64_t> at = own_fields_offset(file, nullptr); at && file.read(*at, sizeof pair, pair)) {
        const extractor::OwnFields f = extractor::parse_own_fields(pair);
        // An offset past the end of the file cannot be right, so it is dropped and the size from
        // the MZ header is tried instead; for an ELF program that gives nothing.
        if (f.archive_offset <= file.size) return f.archive_offset;
    }
    return mz_program_size(file);
}

}  // namespace tallyset
