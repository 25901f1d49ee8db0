// `tallyset sfx ARCHIVE -o FILE [--dos] [--program PROGRAM]`: a
// self-extracting file made of the extractor program and the archive behind
// it.
//
// The program's archive_offset/own_name pair (17 bytes, extractor/
// own_fields.h) is found through the ELF section headers of the host
// program, or at the start of the DOS program's load image, set to the program's size and to the output's file name (upper case,
// 8.3), and the archive is appended unchanged. The output is made
// executable. The archive itself is not checked: the extractor copes with
// any bytes there.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extractor/own_fields.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/sfx_image.h"

namespace tallyset {
namespace {

const char usage_text[] =
    "usage: tallyset sfx ARCHIVE -o FILE [--dos] [--program PROGRAM]\n"
    "\n"
    "Makes the self-extracting file FILE: the extractor program followed by\n"
    "ARCHIVE. FILE's name must be a DOS 8.3 name (it is stored upper-cased in\n"
    "the program as its own name). PROGRAM defaults to the scribx program\n"
    "built beside this tool (a host program), or with --dos to the DOS\n"
    "program dos/SCRIBX.EXE built beside it, which runs on real DOS.\n";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string default_program(bool dos) {
    const std::string dir = tool_directory();
    if (dos) return dir + "/dos/SCRIBX.EXE";
    for (const char* rel : {"/scribx", "/programs/scribx"})
        if (exists(dir + rel)) return dir + rel;
    return dir + "/scribx";
}

enum { help, output_option, dos_option, program_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {output_option, "-o", "--output", "a file name"},
    {dos_option, nullptr, "--dos", nullptr},
    {program_option, nullptr, "--program", "a file name"},
};

}  // namespace

int run_sfx(const CommandArguments& args) {
    std::string output, program;
    bool dos = false;
    std::vector<std::string> archives;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case output_option: output = a.value; break;
            case dos_option: dos = true; break;
            case program_option: program = a.value; break;
            default: archives.push_back(a.value); break;
        }
    }
    if (!reader.error().empty()) return usage_error("sfx", reader.error(), usage_text);
    if (archives.size() != 1)
        return usage_error("sfx", archives.empty() ? "no archive given" : "more than one archive given", usage_text);
    if (output.empty()) return usage_error("sfx", "no output named (-o FILE)", usage_text);
    const std::string& archive = archives[0];
    if (program.empty()) program = default_program(dos);

    std::string error;
    const std::optional<std::string> own_name = own_name_for(output, &error);
    if (!own_name) {
        std::fprintf(stderr, "tallyset sfx: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> image, archive_bytes;
    if (!read_file(program, image)) {
        std::fprintf(stderr, "tallyset sfx: cannot read the program %s: %s\n", program.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!read_file(archive, archive_bytes)) {
        std::fprintf(stderr, "tallyset sfx: cannot read the archive %s: %s\n", archive.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!set_own_fields(image, *own_name, &error)) {
        std::fprintf(stderr, "tallyset sfx: %s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    image.insert(image.end(), archive_bytes.begin(), archive_bytes.end());

    if (!replace_file(output, image, 0755, &error)) {
        std::fprintf(stderr, "tallyset sfx: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tallyset
