// `tallyset sfx ARCHIVE -o FILE [--dos] [--program PROGRAM] [--force]`: a
// self-extracting file made of the extractor program and the archive
// behind it.
//
// The program's archive_offset/own_name pair (17 bytes, extractor/
// own_fields.h) is found through the ELF section headers of the host
// program, or at the start of the DOS program's load image, set to the program's size and to the output's file name (upper case,
// 8.3), and the archive is appended unchanged, copied in blocks. The output
// is made executable.
//
// The archive is walked first as the extractor will walk it: bytes in which
// the extractor would find no entry, and no end marker to close an empty
// archive, are refused (a wrong file given, an empty one), and so is a
// self-extracting file given in place of its archive; an archive that the
// extractor can read only by passing over damage is made all the same,
// with a warning, since damaged archives are made on purpose for tests.
// --force takes any bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extractor/own_fields.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/sfx_image.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

const char usage_text[] =
    "usage: tallyset sfx ARCHIVE -o FILE [--dos] [--program PROGRAM] [--force]\n"
    "\n"
    "Makes the self-extracting file FILE: the extractor program followed by\n"
    "ARCHIVE. FILE's name must be a DOS 8.3 name (it is stored upper-cased in\n"
    "the program as its own name). PROGRAM defaults to the scribx program\n"
    "built beside this tool (a host program), or with --dos to the DOS\n"
    "program dos/SCRIBX.EXE built beside it, which runs on real DOS.\n"
    "ARCHIVE is walked as the extractor will walk it: a file in which it finds\n"
    "no entry and no end marker, or a self-extracting file, is refused; damage\n"
    "that the extractor passes over is warned about. --force takes any bytes.\n";

// The extractor reads its own file with 32-bit positions.
constexpr uint64_t largest_file = 0xFFFFFFFFu;

enum { help, output_option, dos_option, program_option, force_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {output_option, "-o", "--output", "a file name"},
    {dos_option, nullptr, "--dos", nullptr},
    {program_option, nullptr, "--program", "a file name"},
    {force_option, nullptr, "--force", nullptr},
};

int failed(const std::string& message) {
    std::fprintf(stderr, "tallyset sfx: %s\n", message.c_str());
    return 1;
}

// Whether the archive is one the extractor reads; warnings on standard
// error for damage it passes over.
bool archive_is_usable(const InputFile& archive, std::string* error) {
    ArchiveWalk w;
    if (!walk_archive(archive, WalkKind::as_extractor, w, error)) return false;
    const std::string name = shown(archive.path());
    if (w.self_extracting) {
        *error = name + " is a self-extracting file or a program; give the archive it was made from (or --force)";
        return false;
    }
    if (w.entries.empty() && (!w.end_marker || !w.damage.empty())) {
        *error = name + " is not an archive: the extractor finds no entry " +
                 (w.end_marker ? "in it" : "and no end marker in it") + " (--force takes it all the same)";
        return false;
    }
    for (const std::string& d : w.damage)
        std::fprintf(stderr, "tallyset sfx: warning: %s: %s; made all the same\n", name.c_str(), d.c_str());
    return true;
}

}  // namespace

int run_sfx(const CommandArguments& args) {
    std::string output, program;
    std::vector<std::string> archives;
    bool force = false, dos = false;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case output_option: output = a.value; break;
            case dos_option: dos = true; break;
            case program_option: program = a.value; break;
            case force_option: force = true; break;
            default: archives.push_back(a.value); break;
        }
    }
    if (!reader.error().empty()) return usage_error("sfx", reader.error(), usage_text);
    if (archives.size() != 1)
        return usage_error("sfx", archives.empty() ? "no archive given" : "more than one archive given", usage_text);
    if (output.empty()) return usage_error("sfx", "no output named (-o FILE)", usage_text);
    if (program.empty()) program = default_extractor_program(dos);

    std::string error;
    const std::optional<std::string> own_name = own_name_for(output, &error);
    if (!own_name) return failed(error);
    const std::optional<InputFile> program_file = InputFile::open(program, &error);
    if (!program_file) return failed(error);
    const std::optional<InputFile> archive = InputFile::open(archives[0], &error);
    if (!archive) return failed(error);
    if (program_file->size() > largest_file - std::min(largest_file, archive->size()))
        return failed("the self-extracting file would be " +
                      std::to_string(program_file->size() + archive->size()) +
                      " bytes; the extractor reads files of at most 4,294,967,295");
    if (!force && !archive_is_usable(*archive, &error)) return failed(error);
    // The program is checked before it is read whole: the size and the
    // section with the field pair come from its headers.
    if (!own_fields_offset(bytes_of(*program_file), &error))
        return failed(shown(program) + ": " + error);
    std::vector<uint8_t> image;
    if (!program_file->read_all(image, largest_file, "too large", &error)) return failed(error);
    if (!set_own_fields(image, *own_name, &error)) return failed(shown(program) + ": " + error);

    const FileIdentity inputs[] = {program_file->identity(), archive->identity()};
    std::optional<OutputFile> out = OutputFile::create(output, 0755, inputs, &error);
    if (!out) return failed(error);
    out->write(image);
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t done = 0; done < archive->size();) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), archive->size() - done));
        if (!archive->read_at(done, block.data(), want, &got, &error)) return failed(error);
        if (got == 0) break;
        if (!out->write(block.data(), got)) break;  // commit() tells why
        done += got;
    }
    if (!out->commit(&error)) return failed(error);
    return 0;
}

}  // namespace tallyset
