// The extractor program as the maker of self-extracting files sees it: where
// its archive_offset/own_name pair lies (the host program: the ELF section
// that holds it; the DOS program: the first 17 bytes of its MZ load image),
// and the 8.3 name the pair stores. Shared by `tallyset sfx` and `tallyset
// list`/`test`, which find an archive inside a self-extracting file the same
// way. Programs are read through ProgramBytes, so that a file is looked at
// only where its headers point.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallyset {

class InputFile;

// Bytes of a program, in memory or in a file: size bytes at offset into
// out, false when they are not all there.
struct ProgramBytes {
    uint64_t size;
    std::function<bool(uint64_t offset, size_t size, uint8_t* out)> read;
};

ProgramBytes bytes_of(const std::vector<uint8_t>& image);
ProgramBytes bytes_of(const InputFile& file);

// The bare extractor program built beside the tool: the host program
// (scribx), or with dos the DOS program dos/SCRIBX.EXE.
std::string default_extractor_program(bool dos);

// The file offset of the 17-byte pair: in an ELF program the section
// .scribx_own (perhaps padded behind); in an MZ program the start of its
// load image, when its entry point lies directly behind the pair, as the DOS
// program's does (platform/dos/exe.ld). Else nothing, with the reason in
// *error.
std::optional<uint64_t> own_fields_offset(const ProgramBytes& program, std::string* error);

// The size of the program an MZ header describes (its bytes-in-last-page and
// page fields), or nothing for a file that does not begin with "MZ" or whose
// header gives more than the file holds.
std::optional<uint32_t> mz_program_size(const ProgramBytes& file);

// The stored own_name for an output path: its file name upper-cased (a to z
// only), when it is a DOS 8.3 name; else nothing with the reason.
std::optional<std::string> own_name_for(const std::string& output_path, std::string* error);

// Sets the pair in image: archive_offset = image size, own_name = name. An
// MZ program must be exactly the size its header gives, since DOS loads that
// much and the archive goes behind it.
bool set_own_fields(std::vector<uint8_t>& image, const std::string& name, std::string* error);

// For a self-extracting file: where its archive starts (archive_offset; for
// a file that begins with "MZ" whose pair cannot be found, the program size
// its header gives), or nothing when the file is not one of ours.
std::optional<uint32_t> archive_offset_of(const ProgramBytes& file);

}  // namespace tallyset
