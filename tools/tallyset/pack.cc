// `tallyset pack -o ARCHIVE [-m 2|10|11] [--comment FILE] [--paths] FILES...`:
// an archive of the given files, ready for `tallyset sfx`.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

const char usage_text[] =
    "usage: tallyset pack -o ARCHIVE [-m 2|10|11] [--comment FILE] [--paths] FILES...\n"
    "\n"
    "Writes an archive of FILES, in the order given, for `tallyset sfx`.\n"
    "  -o ARCHIVE      the archive to write\n"
    "  -m METHOD       2 stored (default), 10 or 11 compressed\n"
    "  --comment FILE  the archive comment: FILE's bytes, shown before \"Continue?\"\n"
    "  --paths         store each FILE's directory (as given, relative) as its path,\n"
    "                  used by the extractor's /P switch\n"
    "Each file's name must be a DOS 8.3 name; its date and time are kept.\n";

// "docs/sub/a.txt" -> "DOCS\SUB\"; nothing for an absolute path or one with "..".
bool stored_path(const std::string& file, std::string& path) {
    path.clear();
    if (!file.empty() && file[0] == '/') return false;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return true;
    std::string dir = file.substr(0, slash);
    std::string out;
    size_t at = 0;
    while (at <= dir.size()) {
        size_t end = dir.find('/', at);
        if (end == std::string::npos) end = dir.size();
        std::string part = dir.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        for (char& c : part)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        out += part + "\\";
    }
    path = out;
    return true;
}

enum { help, output_option, method_option, comment_option, paths_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {output_option, "-o", "--output", "a file name"},
    {method_option, "-m", "--method", "a method number"},
    {comment_option, nullptr, "--comment", "a file name"},
    {paths_option, nullptr, "--paths", nullptr},
};

}  // namespace

int run_pack(const CommandArguments& args) {
    std::string output, comment_file, method_text = "2";
    bool paths = false;
    std::vector<std::string> files;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case output_option: output = a.value; break;
            case method_option: method_text = a.value; break;
            case comment_option: comment_file = a.value; break;
            case paths_option: paths = true; break;
            default: files.push_back(a.value); break;
        }
    }
    if (!reader.error().empty()) return usage_error("pack", reader.error(), usage_text);
    if (output.empty()) return usage_error("pack", "no archive named (-o ARCHIVE)", usage_text);
    if (files.empty()) return usage_error("pack", "no files to pack", usage_text);
    const std::optional<unsigned long> method = parse_number(method_text, 255);
    if (!method || (*method != 2 && *method != 10 && *method != 11))
        return usage_error("pack", "method '" + shown(method_text) + "': give 2, 10 or 11", usage_text);
    packer::ArchiveContents contents;
    if (!comment_file.empty()) {
        std::vector<uint8_t> comment;
        if (!read_file(comment_file, comment)) {
            std::fprintf(stderr, "tallyset pack: cannot read the comment %s: %s\n", comment_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        contents.comment.assign(comment.begin(), comment.end());
    }
    for (const std::string& f : files) {
        std::string error;
        auto member = packer::member_from_file(f, static_cast<uint8_t>(*method), &error);
        if (!member) {
            std::fprintf(stderr, "tallyset pack: %s\n", error.c_str());
            return 1;
        }
        if (paths && !stored_path(f, member->path)) {
            std::fprintf(stderr, "tallyset pack: %s: --paths takes relative paths without \"..\"\n", f.c_str());
            return 1;
        }
        contents.members.push_back(std::move(*member));
    }
    std::string error;
    const auto bytes = packer::write_archive(contents, &error);
    if (!bytes) {
        std::fprintf(stderr, "tallyset pack: %s\n", error.c_str());
        return 1;
    }
    if (!replace_file(output, *bytes, 0644, &error)) {
        std::fprintf(stderr, "tallyset pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tallyset
