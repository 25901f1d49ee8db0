// `tallyset pack -o ARCHIVE [-m 2|10|11] [--comment FILE] [--paths] FILES...`:
// an archive of the given files, ready for `tallyset sfx`.
#include <cstdio>
#include <cstring>
#include <optional>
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

constexpr char entry_limit_text[] = "an archive entry holds at most 30,081,023";

std::string too_large(const InputFile& in) {
    return shown(in.path()) + " is " + std::to_string(in.size()) + " bytes; " + entry_limit_text;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "tallyset pack: %s\n", message.c_str());
    return 1;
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

    // Every input is checked, from its status, before anything is read or
    // written: a name that is not 8.3, a file larger than an entry can be,
    // a FIFO or a folder are refused at once.
    std::string error;
    std::optional<InputFile> comment;
    std::vector<FileIdentity> inputs;
    if (!comment_file.empty()) {
        comment = InputFile::open(comment_file, &error);
        if (!comment) return failed(error);
        inputs.push_back(comment->identity());
    }
    struct Planned {
        std::string host_path, name, path;
    };
    std::vector<Planned> planned;
    for (const std::string& f : files) {
        const size_t slash = f.rfind('/');
        const std::string file = slash == std::string::npos ? f : f.substr(slash + 1);
        const std::optional<std::string> name = packer::dos_file_name(file);
        if (!name) return failed("'" + shown(file) + "' is not a DOS 8.3 file name");
        Planned p{f, *name, ""};
        if (paths && !stored_path(f, p.path))
            return failed(shown(f) + ": --paths takes relative paths without \"..\"");
        const std::optional<InputFile> in = InputFile::open(f, &error);
        if (!in) return failed(error);
        if (in->size() > packer::largest_entry) return failed(too_large(*in));
        inputs.push_back(in->identity());
        planned.push_back(std::move(p));
    }
    std::optional<OutputFile> out = OutputFile::create(output, 0644, inputs, &error);
    if (!out) return failed(error);

    // One member in memory at a time: read, encoded, written, dropped.
    packer::ArchiveWriter writer;
    for (const Planned& p : planned) {
        const std::optional<InputFile> in = InputFile::open(p.host_path, &error);
        if (!in) return failed(error);
        packer::ArchiveMember member;
        if (!in->read_all(member.data, packer::largest_entry, entry_limit_text, &error)) return failed(error);
        member.name = p.name;
        member.path = p.path;
        member.method = static_cast<uint8_t>(*method);
        packer::dos_date_time(in->modified(), member.date, member.time);
        const std::optional<std::vector<uint8_t>> entry = writer.entry(member, &error);
        if (!entry) return failed(error);
        if (!out->write(*entry)) break;  // commit() tells why
    }
    std::vector<uint8_t> comment_bytes;
    if (comment && !comment->read_all(comment_bytes, 0xFFFFFFFFu, "a comment holds at most 4,294,967,295", &error))
        return failed(error);
    const std::optional<std::vector<uint8_t>> closing =
        writer.closing(std::string(comment_bytes.begin(), comment_bytes.end()), &error);
    if (!closing) return failed(error);
    out->write(*closing);
    if (!out->commit(&error)) return failed(error);
    return 0;
}

}  // namespace tallyset
