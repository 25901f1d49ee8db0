// The extractor program as the maker of self-extracting files sees it: the
// ELF section that holds its archive_offset/own_name pair, and the 8.3 name
// the pair stores. Shared by `tallyset sfx` and `tallyset list`/`test`,
// which find an archive inside a self-extracting file the same way.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace tallyset {

// The file offset of the section .scribx_own (the 17-byte pair, perhaps
// padded behind) in an ELF program, or
// nothing (with the reason in *error).
std::optional<uint64_t> own_fields_offset(const std::vector<uint8_t>& image, std::string* error);

// The stored own_name for an output path: its file name upper-cased (a to z
// only), when it is a DOS 8.3 name; else nothing with the reason.
std::optional<std::string> own_name_for(const std::string& output_path, std::string* error);

// Sets the pair in image: archive_offset = image size, own_name = name.
bool set_own_fields(std::vector<uint8_t>& image, const std::string& name, std::string* error);

// For a self-extracting file: where its archive starts (archive_offset), or
// nothing when the file is not one of ours.
std::optional<uint32_t> archive_offset_of(const std::vector<uint8_t>& file);

}  // namespace tallyset
