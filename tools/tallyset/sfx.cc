// `tallyset sfx ARCHIVE -o FILE [--program PROGRAM]`: a self-extracting file
// made of the extractor program and the archive behind it.
//
// The program's archive_offset/own_name pair (17 bytes, extractor/
// own_fields.h) is found through the ELF section headers of the program,
// set to the program's size and to the output's file name (upper case,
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
#include "tools/tallyset/sfx_image.h"

namespace {

const char usage_text[] =
    "usage: tallyset sfx ARCHIVE -o FILE [--program PROGRAM]\n"
    "\n"
    "Makes the self-extracting file FILE: the extractor program followed by\n"
    "ARCHIVE. FILE's name must be a DOS 8.3 name (it is stored upper-cased in\n"
    "the program as its own name). PROGRAM defaults to the scribx program\n"
    "built beside this tool.\n";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string default_program() {
    const std::string dir = tallyset::tool_directory();
    for (const char* rel : {"/scribx", "/programs/scribx"})
        if (exists(dir + rel)) return dir + rel;
    return dir + "/scribx";
}

int run_sfx(const std::vector<std::string>& args) {
    std::string archive, output, program;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if ((a == "-o" || a == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if (a == "--program" && i + 1 < args.size()) {
            program = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tallyset sfx: unknown option '%s'\n\n%s", a.c_str(), usage_text);
            return 2;
        } else if (archive.empty()) {
            archive = a;
        } else {
            std::fprintf(stderr, "tallyset sfx: more than one archive given\n");
            return 2;
        }
    }
    if (archive.empty() || output.empty()) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    if (program.empty()) program = default_program();

    std::string error;
    const std::optional<std::string> own_name = tallyset::own_name_for(output, &error);
    if (!own_name) {
        std::fprintf(stderr, "tallyset sfx: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> image, archive_bytes;
    if (!tallyset::read_file(program, image)) {
        std::fprintf(stderr, "tallyset sfx: cannot read the program %s: %s\n", program.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!tallyset::read_file(archive, archive_bytes)) {
        std::fprintf(stderr, "tallyset sfx: cannot read the archive %s: %s\n", archive.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!tallyset::set_own_fields(image, *own_name, &error)) {
        std::fprintf(stderr, "tallyset sfx: %s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    image.insert(image.end(), archive_bytes.begin(), archive_bytes.end());

    if (!tallyset::replace_file(output, image, 0755, &error)) {
        std::fprintf(stderr, "tallyset sfx: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TALLYSET_COMMAND("sfx", "make a self-extracting file from an archive", run_sfx);
