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

int run_pack(const std::vector<std::string>& args) {
    std::string output, comment_file;
    int method = 2;
    bool paths = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if ((a == "-o" || a == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if ((a == "-m" || a == "--method") && i + 1 < args.size()) {
            method = std::atoi(args[++i].c_str());
        } else if (a == "--comment" && i + 1 < args.size()) {
            comment_file = args[++i];
        } else if (a == "--paths") {
            paths = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tallyset pack: unknown option '%s'\n\n%s", a.c_str(), usage_text);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (output.empty() || files.empty()) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    if (method != 2 && method != 10 && method != 11) {
        std::fprintf(stderr, "tallyset pack: method %d: give 2, 10 or 11\n", method);
        return 2;
    }
    packer::ArchiveContents contents;
    if (!comment_file.empty()) {
        std::vector<uint8_t> comment;
        if (!tallyset::read_file(comment_file, comment)) {
            std::fprintf(stderr, "tallyset pack: cannot read the comment %s: %s\n", comment_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        contents.comment.assign(comment.begin(), comment.end());
    }
    for (const std::string& f : files) {
        std::string error;
        auto member = packer::member_from_file(f, static_cast<uint8_t>(method), &error);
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
    if (!tallyset::replace_file(output, *bytes, 0644, &error)) {
        std::fprintf(stderr, "tallyset pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TALLYSET_COMMAND("pack", "make an archive of files (stored or compressed)", run_pack);
