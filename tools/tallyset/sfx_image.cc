#include "tools/tallyset/sfx_image.h"

#include <cstring>

#include "extractor/own_fields.h"
#include "extractor/safe_names.h"

namespace tallyset {
namespace {

uint64_t get(const std::vector<uint8_t>& b, uint64_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
    return v;
}

bool dos_name_character(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool is_mz(const std::vector<uint8_t>& b) { return b.size() >= 0x1C && b[0] == 'M' && b[1] == 'Z'; }

// MZ header fields (16-bit words at these offsets).
constexpr uint64_t mz_last_page_bytes = 2;
constexpr uint64_t mz_pages = 4;
constexpr uint64_t mz_header_paragraphs = 8;
constexpr uint64_t mz_entry_ip = 20;
constexpr uint64_t mz_entry_cs = 22;

}  // namespace

std::optional<uint32_t> mz_program_size(const std::vector<uint8_t>& b) {
    if (!is_mz(b)) return std::nullopt;
    const uint64_t pages = get(b, mz_pages, 2);
    const uint64_t last = get(b, mz_last_page_bytes, 2);
    if (pages == 0 || last >= 512) return std::nullopt;
    const uint64_t size = pages * 512 - (last == 0 ? 0 : 512 - last);
    if (size > b.size()) return std::nullopt;
    return static_cast<uint32_t>(size);
}

std::optional<uint64_t> own_fields_offset(const std::vector<uint8_t>& b, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<uint64_t> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (is_mz(b)) {
        const uint64_t image = get(b, mz_header_paragraphs, 2) * 16;
        if (get(b, mz_entry_cs, 2) != 0 || get(b, mz_entry_ip, 2) != extractor::own_fields_size ||
            image + extractor::own_fields_size > b.size())
            return fail("an MZ program whose load image does not open with the field pair: "
                        "not the DOS extractor program");
        return image;
    }
    if (b.size() < 0x40 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0)
        return fail("neither an ELF nor an MZ program");
    if (b[5] != 1) return fail("not a little-endian ELF program");
    const bool wide = b[4] == 2;
    if (!wide && b[4] != 1) return fail("unknown ELF class");
    const uint64_t shoff = wide ? get(b, 0x28, 8) : get(b, 0x20, 4);
    const uint64_t shentsize = get(b, wide ? 0x3A : 0x2E, 2);
    const uint64_t shnum = get(b, wide ? 0x3C : 0x30, 2);
    const uint64_t shstrndx = get(b, wide ? 0x3E : 0x32, 2);
    const uint64_t need = wide ? 0x40 : 0x28;
    if (shentsize < need || shstrndx >= shnum || shoff > b.size() ||
        shnum * shentsize > b.size() - shoff)
        return fail("damaged ELF section headers");
    auto section = [&](uint64_t i, uint64_t& name, uint64_t& offset, uint64_t& size) {
        const uint64_t at = shoff + i * shentsize;
        name = get(b, at, 4);
        offset = wide ? get(b, at + 24, 8) : get(b, at + 16, 4);
        size = wide ? get(b, at + 32, 8) : get(b, at + 20, 4);
    };
    uint64_t sname, strings, strings_size;
    section(shstrndx, sname, strings, strings_size);
    if (strings > b.size() || strings_size > b.size() - strings) return fail("damaged ELF section names");
    const std::string wanted = SCRIBX_OWN_FIELDS_SECTION;
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t name, offset, size;
        section(i, name, offset, size);
        if (name + wanted.size() >= strings_size) continue;
        if (std::memcmp(b.data() + strings + name, wanted.c_str(), wanted.size() + 1) != 0) continue;
        // The pair opens the section; a sanitizer build pads it behind.
        if (size < extractor::own_fields_size || size > b.size() || offset > b.size() - size)
            return fail("section " SCRIBX_OWN_FIELDS_SECTION " does not hold the 17-byte field pair");
        return offset;
    }
    return fail("no section " SCRIBX_OWN_FIELDS_SECTION ": not the extractor program");
}

std::optional<std::string> own_name_for(const std::string& output_path, std::string* error) {
    const size_t slash = output_path.rfind('/');
    const std::string file = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
    std::string name = file;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    bool ok = !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
              (dot == std::string::npos || !ext.empty());
    for (char c : base + ext) ok = ok && dos_name_character(c);
    if (ok && extractor::is_device_name(name.c_str(), static_cast<uint16_t>(name.size()))) ok = false;
    if (!ok) {
        if (error)
            *error = "the output name '" + file +
                     "' is not a DOS 8.3 file name (up to 8 letters, digits or _-!#$%&'()@^`{}~, "
                     "optionally a dot and up to 3 more, not a device name); "
                     "the extractor stores it as its own name";
        return std::nullopt;
    }
    return name;
}

bool set_own_fields(std::vector<uint8_t>& image, const std::string& name, std::string* error) {
    const std::optional<uint64_t> at = own_fields_offset(image, error);
    if (!at) return false;
    if (image.size() > 0x7FFFFFFFu) {
        if (error) *error = "the program is too large";
        return false;
    }
    if (is_mz(image) && mz_program_size(image) != image.size()) {
        if (error) *error = "the MZ header does not give the program's size: it is not a bare extractor program";
        return false;
    }
    const uint32_t offset = static_cast<uint32_t>(image.size());
    uint8_t* p = image.data() + *at;
    for (int i = 0; i < 4; ++i) p[extractor::archive_offset_at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (uint16_t i = 0; i < extractor::own_name_size; ++i)
        p[extractor::own_name_at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    return true;
}

std::optional<uint32_t> archive_offset_of(const std::vector<uint8_t>& file) {
    if (const std::optional<uint64_t> at = own_fields_offset(file, nullptr)) {
        const extractor::OwnFields f = extractor::parse_own_fields(file.data() + *at);
        if (f.archive_offset <= file.size()) return f.archive_offset;
    }
    return mz_program_size(file);
}

}  // namespace tallyset
