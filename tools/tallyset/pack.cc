// `tallyset pack -o ARCHIVE [options] FILES|FOLDERS...`: an archive of a
// product, ready for `tallyset sfx`.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "packer/byte_sink.h"
#include "packer/entry_packer.h"
#include "packer/product_files.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/packing.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

// Built at run time because the default level and the thread limit come from the packer's
// constants, which keeps the help in step with them.
std::string usage_text() {
    return std::string(
               "usage: tallyset pack -o ARCHIVE [options] FILES|FOLDERS...\n"
               "\n"
               "Writes an archive of the files named and of every file in the folders named\n"
               "(a folder's files in the order of their names, then its subfolders), for\n"
               "`tallyset sfx`.\n"
               "  -o ARCHIVE      the archive to write\n"
               "  -m METHOD       best (default): for each file the smallest of stored, 10 and 11;\n"
               "                  2 (stored), 10 or 11: that method for every file\n"
               "  -1 ... -9       method 11's effort: -1 fastest, -9 smallest (default -") +
           std::to_string(packer::method11_default_level) +
           ")\n"
           "  --paths         store each file's folder, used by the extractor's /P switch:\n"
           "                  below a folder named, relative to it; for a file named, the\n"
           "                  relative folder it is named with\n"
           "  --rename        give names that are not DOS 8.3 names, or that clash, unique\n"
           "                  8.3 names, and list them\n"
           "  --comment FILE  the archive comment: FILE's bytes, shown before \"Continue?\"\n"
           "  -j N            threads (default: one per core, at most " +
           std::to_string(packer::max_default_threads) +
           ")\n"
           "Each file's date and time are kept; dates before 1980 or after 2107 are refused.\n"
           "On a terminal, the progress and each entry's method and size are shown.\n";
}

// An id that PackingArguments claims never reaches the switch in run_pack, so an id added here
// must not be one of those.
enum { help, output_option, comment_option, paths_option, rename_option };
constexpr auto options = joined(std::to_array<Option>({
                                    {help, "-h", "--help", nullptr},
                                    {output_option, "-o", "--output", "a file name"},
                                    {comment_option, nullptr, "--comment", "a file name"},
                                    {paths_option, nullptr, "--paths", nullptr},
                                    {rename_option, nullptr, "--rename", nullptr},
                                }),
                                PackingArguments::options);

// Escapes the whole message, so why must hold names as they are; a message with names escaped
// already goes to failed_shown.
int failed(const std::string& why) {
    std::fprintf(stderr, "tallyset pack: %s\n", shown(why).c_str());
    return 1;
}

// For messages whose names are shown escaped already (file_io.h).
int failed_shown(const std::string& message) {
    std::fprintf(stderr, "tallyset pack: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Gives 2 for a usage error, 1 for a failure and 0 when the archive is complete or help was asked
// for. The command line is checked in full before a file is opened, then come the comment, the
// listing of the inputs, the output, the packing and the writing. Each step returns at its first
// failure, and the output gets its name only in the last.
int run_pack(const CommandArguments& args) {
    std::string output, comment_file;
    PackingArguments packing;
    packer::ProductOptions product;
    std::vector<std::string> inputs;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        // The shared packing options are offered to their own parser first, and only what it does
        // not take is looked at here.
        if (packing.take(a)) continue;
        switch (a.id) {
            // Help is given as soon as it is reached, so it wins over a mistake behind it, but an
            // unknown option before it has already ended the loop.
            case help: std::fputs(usage_text().c_str(), stdout); return 0;
            // A repeated -o replaces the name given before; operands add up instead, in the order
            // given.
            case output_option: output = a.value; break;
            case comment_option: comment_file = a.value; break;
            case paths_option: product.paths = true; break;
            case rename_option: product.rename = true; break;
            case operand: inputs.push_back(a.value); break;
        }
    }
    // The loop ends in the same way at the last argument and at an error, so this must come before
    // the checks for what is missing.
    if (!reader.error().empty()) return usage_error("pack", reader.error(), usage_text());
    if (output.empty()) return usage_error("pack", "no archive named (-o ARCHIVE)", usage_text());
    if (inputs.empty()) return usage_error("pack", "no files to pack", usage_text());
    std::string message;
    // The packing options are judged together once all are read, so their order on the command
    // line does not matter to this check.
    std::optional<packer::PackOptions> given = packing.pack_options(&message);
    if (!given) return usage_error("pack", message, usage_text());
    packer::PackOptions pack_options = *given;

    std::string error;
    std::string comment;
    std::vector<FileIdentity> read;  // what the archive may not be written over
    if (!comment_file.empty()) {
        const std::optional<InputFile> in = InputFile::open(comment_file, &error);
        std::vector<uint8_t> bytes;
        // The file must have opened before it is read; either failure leaves its reason in error.
        if (!in || !in->read_all(bytes, 0xFFFFFFFFu, "a comment holds at most 4,294,967,295", &error))
            return failed_shown(error);
        comment.assign(bytes.begin(), bytes.end());
        if (const std::optional<std::string> why = packer::comment_conflict(comment))
            return failed(comment_file + ": " + *why);
        // The comment file is not one of the listed inputs, so its identity is added here to keep
        // the archive from replacing it.
        read.push_back(in->identity());
    }
    const std::optional<packer::ProductListing> listing = packer::list_product(inputs, product, &error);
    if (!listing) return failed(error);
    if (listing->files.empty()) return failed("no files in " + (inputs.size() == 1 ? inputs[0] : "the folders named"));
    struct stat out_st {};
    // Device and inode are compared rather than names, so an input reached by another path or a
    // hard link is found too. If stat finds nothing there, no input can be that file. The check
    // comes before the output is created so that the message can name both files.
    if (output != "-" && ::stat(output.c_str(), &out_st) == 0) {
        for (const packer::ProductFile& f : listing->files)
            if (f.device == static_cast<uint64_t>(out_st.st_dev) && f.inode == static_cast<uint64_t>(out_st.st_ino))
                return failed("the archive " + output + " is one of the files to pack (" + f.host_path + ")");
    }
    for (const packer::ProductFile& f : listing->files)
        read.push_back(FileIdentity{static_cast<dev_t>(f.device), static_cast<ino_t>(f.inode)});
    // Made before the packing, so that an output that cannot be written is
    // told at once; it takes its name only once the archive is whole.
    std::optional<OutputFile> out = OutputFile::create(output, 0644, read, &error);
    if (!out) return failed_shown(error);
    for (const packer::Renaming& r : listing->renamed)
        std::printf("renamed %s -> %s\n", shown(r.host_path).c_str(), r.stored.c_str());
    for (const std::string& folder : listing->empty_folders)
        std::fprintf(stderr, "tallyset pack: %s holds no file; an archive keeps files only\n", shown(folder).c_str());
    // Standard output may be buffered, so the renamings are sent out before progress appears on
    // standard error.
    std::fflush(stdout);

    struct stat target {};
    // The output has no name of its own until commit, so a stat that fails is expected for a new
    // archive and counts as a regular file.
    if (output != "-" && (::stat(output.c_str(), &target) != 0 || S_ISREG(target.st_mode))) {
        // The spill beside the archive, where the room for it is; for a
        // device or a FIFO, in the system's temporary folder (never /dev).
        const size_t slash = output.rfind('/');
        // The slash is kept so that an archive in the root folder gives "/" and not an empty text:
        // "out/A" gives "out/", "/A" gives "/", and a plain "A" gives ".".
        pack_options.temporary_folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    }
    const bool terminal = progress_shown();
    const std::optional<packer::PackedFiles> packed = pack_showing_progress(listing->files, pack_options, &error);
    if (!packed) return failed(error);
    // These point into packed, which must stay alive and unchanged until write_archive is done.
    std::vector<const packer::PackedEntry*> entries;
    // The sums are 64 bits wide because entry sizes that each fit 32 bits can add up to more.
    uint64_t unpacked = 0, total_packed = 0;
    for (const packer::PackedEntry& e : packed->entries) {
        entries.push_back(&e);
        unpacked += e.unpacked_size;
        total_packed += e.packed_size;
        if (terminal)
            std::fprintf(stderr, "%-24s %12u -> %12u  %.3f  method %u\n", (e.file.path + e.file.name).c_str(),
                         e.unpacked_size, e.packed_size, ratio(e.packed_size, e.unpacked_size), e.method);
    }
    OutputSink sink(*out);
    // A failure here returns before commit, so an incomplete archive does not take the output's
    // name.
    if (!packer::write_archive(sink, comment, entries, &error)) return failed(error);
    if (!out->commit(&error)) return failed_shown(error);
    // Printed after commit, so the totals are shown only for an archive that is in place.
    if (terminal)
        std::fprintf(stderr, "%zu files, %s MB packed into %s MB, ratio %.3f\n", entries.size(),
                     megabytes(unpacked).c_str(), megabytes(total_packed).c_str(), ratio(total_packed, unpacked));
    return 0;
}

}  // namespace tallyset
