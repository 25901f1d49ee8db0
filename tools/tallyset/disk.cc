// `tallyset disk -o OUT [options] PRODUCT...`: a product's files and
// folders made into a complete distribution disk set in one command:
// OUT/DISK1, OUT/DISK2 ... (INSTALL.COM on the first, one self-extracting
// file on each), with --image also FAT12 floppy images OUT/DISK1.IMG ...,
// and with --web the set's web site.
//
// The entries are packed as `pack` packs them and laid out over the disks
// (disk_plan.h); INSTALL.COM's settings take the options given, its own
// values for the fields not given, and the computed disk_count,
// archive_name and space_needed. Every value is checked as INSTALL will
// read it back, and the set is refused with the reason when INSTALL would
// not take a value as given: nothing is made then. The set is made beside
// OUT and put in OUT's place only when it is whole; an OUT that exists must
// be empty or a set this command made before.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "installer/record.h"
#include "installer/settings.h"
#include "installer/settings_block.h"
#include "packer/archive_writer.h"
#include "packer/byte_sink.h"
#include "packer/entry_packer.h"
#include "packer/product_files.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/disk_plan.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/floppy_image.h"
#include "tools/tallyset/installer_settings.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/packing.h"
#include "tools/tallyset/sfx_image.h"
#include "tools/tallyset/text.h"
#include "tools/tallyset/web_site.h"

namespace fs = std::filesystem;

namespace tallyset {
namespace {

using installer::Field;

constexpr const char default_stem[] = "SCRIBX";
constexpr const char default_label[] = "DISK";
constexpr uint64_t default_cluster = 4096;  // a hard disk of DOS's FAT16 from 128 to 256 MB
constexpr unsigned default_margin = 10;     // percent
constexpr const char installer_name[] = "INSTALL.COM";
// The first line of OUT/contents.txt, by which a set made here is known.
constexpr const char contents_mark[] = "tallyset disk:";

// Put together at run time because the default level, cluster and margin are inserted from their
// constants, so the help follows when one of them changes.
std::string usage_text() {
    return std::string(
               "usage: tallyset disk -o OUT [options] PRODUCT...\n"
               "\n"
               "Makes a distribution disk set of the product (files, and folders whose files\n"
               "keep their subfolders): the folders OUT/DISK1, OUT/DISK2 ..., the first with\n"
               "INSTALL.COM, each with one self-extracting file that INSTALL runs, the\n"
               "entries laid out over the disks in the product's order (an entry cannot\n"
               "span disks). OUT must not exist, be empty, or be a set made by this command.\n"
               "\n"
               "Disks:\n"
               "  -o OUT                 the folder of the set\n"
               "  --disk-size SIZE       360k, 720k, 1.2m, 1.44m (default), or BYTES that the\n"
               "                         files of one disk may take (a folder only)\n"
               "  --image                also FAT12 floppy images OUT/DISK1.IMG ... (mtools)\n"
               "  --label TEXT           the images' volume labels: TEXT and the disk number\n"
               "                         (default DISK: DISK1, DISK2 ...)\n"
               "  --name NAME            the self-extractors' name (default SCRIBX)\n"
               "  --dos                  the DOS programs on the disks (default; dos/ beside\n"
               "                         this tool)\n"
               "  --host                 the host programs instead, for `tallyset dos`; the\n"
               "                         disks are laid out as for the DOS programs, whose\n"
               "                         sizes they take, so they hold more than SIZE\n"
               "  --flatten              every file in one folder (names that clash refused)\n"
               "  --rename               names that are not DOS 8.3 names, or clash, renamed\n"
               "  --web DIR              also the set's web site (as `tallyset web`)\n"
               "  --title TEXT           the web page's heading\n"
               "  --modules DIR          node_modules holding js-dos and emulators (as for\n"
               "                         `tallyset web`)\n"
               "Packing, as `tallyset pack`:\n"
               "  -m METHOD              best (default), 2, 10 or 11\n"
               "  -1 ... -9              method 11's effort (default -") +
           std::to_string(packer::method11_default_level) +
           ")\n"
           "  -j N                   threads\n"
           "INSTALL.COM's settings (fields not given keep the program's own values):\n"
           "  --completion-message TEXT   --default-target PATH     --keystroke-text KEYS\n"
           "  --exit-in-target Y|N        --execute-keys Y|N\n"
           "  --background-attribute N    --highlight-attribute N\n"
           "  disk_count, archive_name and space_needed are computed; space_needed is the\n"
           "  product's files and folders in clusters of the target drive, plus a margin:\n"
           "  --cluster-size BYTES   the target's cluster (default " +
           std::to_string(default_cluster) +
           ")\n"
           "  --margin PERCENT       added to that (default " +
           std::to_string(default_margin) +
           ")\n"
           "In values, \\xHH stands for byte HH (code page 437). A value INSTALL would not\n"
           "take as given is refused with the reason: a double quote, \\x00 or \\xB3, a\n"
           "default target without \":\\\" as its second and third characters or of more\n"
           "than 15 keys, keystrokes of more than 15 keys, a settings record larger than\n"
           "its 130-byte slot, names that DOS would cut to another program's name.\n"
           "\n"
           "A product without folders has the self-extractors SCRIBX.EXE (one disk) or\n"
           "SCRIBX1.EXE, SCRIBX2.EXE ...; one with folders, whose entries need the\n"
           "extractor's /P, has SCRIBX.EXE on every disk, run as SCRIBX /P1, /P2 ..., so\n"
           "its disks are changed in one drive (they cannot share one folder).\n";
}

enum {
    help,
    output_option,
    disk_size_option,
    image_option,
    label_option,
    name_option,
    dos_option,
    host_option,
    flatten_option,
    rename_option,
    web_option,
    title_option,
    modules_option,
    cluster_option,
    margin_option,
    // Must stay last: the ids of the settings' fields count upwards from it, so a constant placed
    // after it would share its number with a field.
    field_option,  // + the field
};

// Gives each settings field an option id of its own. The default case in run_disk undoes this by
// subtracting field_option, so the two must change together.
constexpr int field_id(Field f) { return field_option + int{f}; }

// This command's options and those shared with the other packing commands in one table. The last
// member names the value an option takes in messages and is null for one that stands alone, such
// as --image.
constexpr auto options = joined(
    std::to_array<Option>({
        {help, "-h", "--help", nullptr},
        {output_option, "-o", "--output", "a folder"},
        {disk_size_option, nullptr, "--disk-size", "a disk size"},
        {image_option, nullptr, "--image", nullptr},
        {label_option, nullptr, "--label", "a volume label"},
        {name_option, nullptr, "--name", "a DOS name"},
        {dos_option, nullptr, "--dos", nullptr},
        {host_option, nullptr, "--host", nullptr},
        {flatten_option, nullptr, "--flatten", nullptr},
        {rename_option, nullptr, "--rename", nullptr},
        {web_option, nullptr, "--web", "a folder"},
        {title_option, nullptr, "--title", "a text"},
        {modules_option, nullptr, "--modules", "a folder"},
        {cluster_option, nullptr, "--cluster-size", "a number of bytes"},
        {margin_option, nullptr, "--margin", "a percentage"},
        {field_id(installer::completion_message), nullptr, "--completion-message", "a text"},
        {field_id(installer::default_target), nullptr, "--default-target", "a path"},
        {field_id(installer::keystroke_text), nullptr, "--keystroke-text", "keys"},
        {field_id(installer::exit_in_target), nullptr, "--exit-in-target", "Y or N"},
        {field_id(installer::execute_keys), nullptr, "--execute-keys", "Y or N"},
        {field_id(installer::background_attribute), nullptr, "--background-attribute", "a number"},
        {field_id(installer::highlight_attribute), nullptr, "--highlight-attribute", "a number"},
    }),
    PackingArguments::options);

// Gives the exit code 1, so that a caller can report and leave in one return statement.
int failed(const std::string& message) {
    std::fprintf(stderr, "tallyset disk: %s\n", message.c_str());
    return 1;
}

// Takes the field by its stored length, not up to a NUL.
std::string field_text(const installer::Settings& s, Field f) {
    return std::string(reinterpret_cast<const char*>(s.fields[f].bytes), s.fields[f].length);
}

// Refuses with every problem said, one line each; false when there was one.
bool refused(const std::vector<std::string>& problems) {
    for (const std::string& p : problems) std::fprintf(stderr, "tallyset disk: %s\n", p.c_str());
    // True when at least one problem was printed; run_disk then leaves with exit code 1.
    return !problems.empty();
}

// An OUT the set may take the place of: none there, an empty folder, or a
// set made here before.
bool replaceable(const std::string& out, std::string* error) {
    std::error_code ec;
    // The link itself is looked at, not what it points to, so an OUT that is a symbolic link to a
    // folder counts as no folder and is refused.
    const fs::file_status st = fs::symlink_status(out, ec);
    if (!fs::exists(st)) return true;
    if (!fs::is_directory(st)) {
        *error = shown(out) + " exists and is not a folder";
        return false;
    }
    if (fs::is_empty(out, ec)) return true;
    // A folder with something in it is given up for replacement only when its contents.txt begins
    // with contents_mark. run_disk starts its summary with the same constant and writes it to that
    // file, which is what lets a set be made again over itself.
    std::vector<uint8_t> contents;
    if (read_file(out + "/contents.txt", contents) &&
        std::string(contents.begin(), contents.end()).rfind(contents_mark, 0) == 0)
        return true;
    *error = shown(out) + " is a folder that does not hold a disk set of `tallyset disk`; not replaced";
    return false;
}

// A program to be put on the disks. With --host its bytes are the host program's while
// planned_size is that of the DOS program it stands for; otherwise both come from the same file.
struct Program {
    std::vector<uint8_t> bytes;
    uint64_t planned_size;  // what the layout counts it as
};

// Reads the program at path whole. planned_as is opened only when it names another file, and then
// for its size alone; when it is empty or equal to path, the bytes read give the planned size.
std::optional<Program> read_program(const std::string& path, const std::string& planned_as, std::string* error) {
    const std::optional<InputFile> in = InputFile::open(path, error);
    Program p;
    if (!in || !in->read_all(p.bytes, 0x7FFFFFFF, "too large for a program", error)) return std::nullopt;
    p.planned_size = p.bytes.size();
    if (!planned_as.empty() && planned_as != path) {
        const std::optional<InputFile> dos = InputFile::open(planned_as, error);
        if (!dos) {
            *error += " (the disks are laid out by the DOS programs' sizes)";
            return std::nullopt;
        }
        p.planned_size = dos->size();
    }
    return p;
}

// Writes one disk's file: the extractor program, then the archive of that disk's entries directly
// behind it. The image is taken by value, so the fields set for this disk's name stay in this copy
// and the caller can use the program as it was read for the next disk.
bool write_self_extractor(const std::string& path, std::vector<uint8_t> image, const std::string& name,
                          const PlannedDisk& disk, std::string* error) {
    if (!set_own_fields(image, name, error)) return false;
    std::optional<OutputFile> out = OutputFile::create(path, 0755, {}, error);
    if (!out) return false;
    out->write(image);
    // The archive goes through the same output as the program before it, so it begins where the
    // image ends. The commit comes last, when both parts are written.
    OutputSink sink(*out);
    if (!packer::write_archive(sink, "", disk.entries, error)) return false;
    return out->commit(error);
}

// 32-bit FNV-1a of what a disk holds, so that each disk of a set has a
// serial number of its own and a set made again has the same.
uint32_t serial_of(size_t disk, const PlannedDisk& d) {
    uint32_t h = 0x811C9DC5u;
    auto mix = [&](uint64_t v, int bytes) {
        // Feeds the low bytes of v in order from the lowest, so the result does not depend on the
        // machine's byte order: disk 1 goes in as 01 00 00 00. FNV-1a needs the exclusive-or
        // before the multiplication.
        for (int i = 0; i < bytes; ++i) h = (h ^ static_cast<uint8_t>(v >> (8 * i))) * 0x01000193u;
    };
    // The disk number goes in first, so that disks with like contents still start from different
    // states. No clock or file time is mixed in, which keeps the number the same when the same
    // product is laid out the same way again.
    mix(disk, 4);
    for (const packer::PackedEntry* e : d.entries) {
        mix(e->crc, 2);
        mix(e->unpacked_size, 4);
        for (char c : e->file.path + e->file.name) mix(static_cast<uint8_t>(c), 1);
    }
    return h;
}

// Whether path lies strictly inside folder, judged by whole elements and without touching the
// disk. For the folder /a, /a/b gives "b" and is below; /a itself gives "." and /ab gives "../ab",
// and neither is. Both paths must already be absolute and normalized, as the callers make them.
bool below(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

// Goes from the cheap checks to the costly work: options, programs and settings, then listing,
// packing and layout, then the computed settings, and last the files, written to a folder beside
// OUT that takes OUT's place when complete. Usage errors return 2 and later failures 1. What can
// be refused without packing is refused before it, so that a long run does not end on a mistyped
// value.
int run_disk(const CommandArguments& args) {
    std::string output, size_text = "1.44m", label = default_label, stem = default_stem, web, title;
    std::string cluster_text, margin_text, modules;
    bool image = false, host = false, flatten = false;
    PackingArguments packing;
    packer::ProductOptions product_options;
    std::vector<std::string> inputs;
    // Field values wait here in the order typed, because the settings they change are read from
    // INSTALL.COM only after the options are checked. A field given twice is set twice, the later
    // value last.
    std::vector<std::pair<Field, std::string>> given;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        // The packing options are offered to their own parser first. Without this they would reach
        // the default case below and be taken for settings fields.
        if (packing.take(a)) continue;
        switch (a.id) {
            case help: std::fputs(usage_text().c_str(), stdout); return 0;
            case output_option: output = a.value; break;
            case disk_size_option: size_text = a.value; break;
            case image_option: image = true; break;
            case label_option: label = a.value; break;
            case name_option: stem = a.value; break;
            // Of --dos and --host, the one given later holds.
            case dos_option: host = false; break;
            case host_option: host = true; break;
            case flatten_option: flatten = true; break;
            case rename_option: product_options.rename = true; break;
            case web_option: web = a.value; break;
            case title_option: title = a.value; break;
            case modules_option: modules = a.value; break;
            case cluster_option: cluster_text = a.value; break;
            case margin_option: margin_text = a.value; break;
            case operand: inputs.push_back(a.value); break;
            // Whatever has no case above is taken for a settings field, so a new option needs its
            // own case here as well as its line in the table.
            default: given.emplace_back(static_cast<Field>(a.id - field_option), a.value); break;
        }
    }
    const std::string usage = usage_text();
    // Looked at after the loop, since the reader ends the loop on an error as it does at the end
    // of the arguments. A --help met before the error has already returned.
    if (!reader.error().empty()) return usage_error("disk", reader.error(), usage);
    if (output.empty()) return usage_error("disk", "no output folder named (-o OUT)", usage);
    if (inputs.empty()) return usage_error("disk", "no product files or folders given", usage);
    const std::optional<DiskFormat> format = disk_format(size_text);
    if (!format)
        return usage_error("disk", "disk size '" + shown(size_text) + "': give 360k, 720k, 1.2m, 1.44m or bytes",
                           usage);
    std::string message;
    std::optional<packer::PackOptions> packing_given = packing.pack_options(&message);
    if (!packing_given) return usage_error("disk", message, usage);
    packer::PackOptions pack_options = *packing_given;
    uint64_t cluster = default_cluster;
    if (!cluster_text.empty()) {
        const std::optional<unsigned long> n = parse_number(cluster_text, 65536);
        // A power of two has a single bit set, so n & (n - 1) is 0: 4096 & 4095 gives 0, while
        // 3000 & 2999 does not and is refused.
        if (!n || *n < 512 || (*n & (*n - 1)) != 0)
            return usage_error("disk", "--cluster-size takes a power of two from 512 to 65536", usage);
        cluster = *n;
    }
    unsigned margin = default_margin;
    if (!margin_text.empty()) {
        const std::optional<unsigned long> n = parse_number(margin_text, 1000);
        if (!n) return usage_error("disk", "--margin takes a percentage, 0 to 1000", usage);
        margin = static_cast<unsigned>(*n);
    }
    // The name is tested with its extension on, as it will stand on the disk. A dot in the stem is
    // refused separately, because the stem is later joined with a disk number and an extension of
    // its own.
    const std::optional<std::string> stem_name = packer::dos_file_name(stem + ".EXE");
    if (stem.find('.') != std::string::npos || !stem_name)
        return usage_error("disk", "--name '" + shown(stem) + "': give a DOS name of up to 8 characters, without extension",
                           usage);
    // The stem is taken back from the checked name by dropping the four characters of ".EXE":
    // SCRIBX.EXE leaves SCRIBX.
    stem = stem_name->substr(0, stem_name->size() - 4);
    // Changes the letters a to z and leaves other bytes as they are, whatever the locale.
    for (char& c : label)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    // image_kb is 0 for a size given in bytes, which describes no floppy that an image could be
    // made of.
    if (image && format->image_kb == 0)
        return usage_error("disk", "--image needs a floppy format: --disk-size 360k, 720k, 1.2m or 1.44m", usage);
    if (image && host)
        return usage_error("disk", "--image is for the DOS programs: the host programs do not fit a floppy", usage);
    if (!web.empty() && host)
        return usage_error("disk", "--web is for the DOS programs, which the page's DOSBox runs", usage);
    // The number of disks is not known yet, so the label is tried with the shortest number. This
    // catches bad characters and plain overlength before packing; the test with the real count
    // follows after the layout.
    if (image && !valid_volume_label(label + "1"))
        return usage_error("disk",
                           "--label '" + shown(label) + "': a volume label is at most 11 characters with the disk "
                           "number, of those a DOS name takes or spaces (not first)",
                           usage);

    std::string error;
    // The programs, and the sizes the layout counts them as.
    const std::string dir = tool_directory();
    const std::string dos_installer = dir + "/dos/" + installer_name;
    const std::string dos_extractor = default_extractor_program(true);
    // With --host the host program is read but counted at the DOS program's size, so both kinds of
    // set are laid out alike. The DOS programs must therefore be there even for a host set.
    const std::optional<Program> installer_program =
        read_program(host ? dir + "/" + installer_name : dos_installer, dos_installer, &error);
    if (!installer_program) return failed(error);
    const std::optional<Program> extractor_program =
        read_program(default_extractor_program(host ? false : true), dos_extractor, &error);
    if (!extractor_program) return failed(error);
    // Only the answer matters here: an extractor whose fields cannot be found is refused now and
    // not when the first disk is written, after all the packing.
    if (!own_fields_offset(bytes_of(extractor_program->bytes), &error))
        return failed(shown(host ? default_extractor_program(false) : dos_extractor) + ": " + error);

    installer::Settings settings;
    SettingsPlace slot{};
    // Besides the settings this gives the place of the record in the program, kept in slot until
    // the finished record is copied back there.
    if (!read_installer_settings(installer_program->bytes, settings, slot))
        return failed("the installer program holds no settings block in its last " +
                      std::to_string(installer::search_window) + " bytes");
    for (const auto& [field, typed] : given)
        if (!set_typed_field(settings, field, typed, &error)) return failed(error);
    // What was given is checked before anything is packed, with the
    // computed fields standing in by plain values.
    {
        installer::Settings trial = settings;
        set_field(trial, installer::disk_count, "1");
        set_field(trial, installer::archive_name, stem + ".EXE");
        set_field(trial, installer::space_needed, "0");
        if (refused(settings_problems(trial))) return 1;
    }
    if (!replaceable(output, &error)) return failed(error);
    // A set inside the product would be packed into the next one; a product
    // inside the set's folder would go with the old set it replaces.
    for (const std::string& input : inputs) {
        std::error_code ec;
        // Links and ".." are resolved as far as the path exists, and the rest is kept as written.
        // That suits an output folder that is not there yet, and lets two spellings of one folder
        // compare equal.
        const fs::path in = fs::weakly_canonical(input, ec);
        const fs::path out = fs::weakly_canonical(output, ec);
        // With the product src, an output of src/out or src itself is refused here; with the
        // output out, a product of out/docs is refused by the next test. Equality needs its own
        // comparison because below is false for it.
        if (below(out, in) || out == in)
            return failed("the set's folder " + shown(output) + " lies inside the product, " + shown(input));
        if (below(in, out))
            return failed("the product " + shown(input) + " lies inside the set's folder " + shown(output) +
                          ", which the new set replaces");
    }

    // The product: a folder's files with their subfolders (unless
    // flattened), a file named in the root.
    packer::ProductListing listing;
    for (const std::string& input : inputs) {
        packer::ProductOptions o = product_options;
        std::error_code ec;
        // Decided for each input by itself, which is why the product is listed in one call per
        // input and the parts are appended in the order given.
        o.paths = !flatten && fs::is_directory(input, ec);
        const std::optional<packer::ProductListing> part = packer::list_product({input}, o, &error);
        if (!part) return failed(error);
        listing.files.insert(listing.files.end(), part->files.begin(), part->files.end());
        listing.renamed.insert(listing.renamed.end(), part->renamed.begin(), part->renamed.end());
        listing.empty_folders.insert(listing.empty_folders.end(), part->empty_folders.begin(),
                                     part->empty_folders.end());
    }
    if (listing.files.empty()) return failed("no files in " + (inputs.size() == 1 ? shown(inputs[0]) : "the product"));
    {
        // The names are compared over the merged listing, since two inputs that are each sound can
        // still hold files that would be stored under the same name.
        std::vector<const packer::ProductFile*> all;
        for (const packer::ProductFile& f : listing.files) all.push_back(&f);
        if (const std::optional<std::string> conflict = packer::archive_conflict(all)) return failed(*conflict);
    }
    for (const packer::Renaming& r : listing.renamed)
        std::printf("renamed %s -> %s\n", shown(r.host_path).c_str(), r.stored.c_str());
    for (const std::string& folder : listing.empty_folders)
        std::fprintf(stderr, "tallyset disk: %s holds no file; INSTALL will not make it\n", shown(folder).c_str());
    // Standard output may be buffered; this puts the renamings out before the packing starts and
    // shows its progress.
    std::fflush(stdout);

    fs::path target = fs::absolute(output).lexically_normal();
    if (target.filename().empty()) target = target.parent_path();  // "OUT/"
    // For the target /work/set this is /work/set.tallyset-part. It lies in the target's own parent
    // folder, which the packer also gets for its temporary files, so the space is taken where the
    // set will stand.
    const fs::path part = target.parent_path() / (target.filename().string() + ".tallyset-part");
    pack_options.temporary_folder = target.parent_path().string();
    const std::optional<packer::PackedFiles> packed = pack_showing_progress(listing.files, pack_options, &error);
    if (!packed) return failed(error);

    // The disks refer to the packed entries by pointer, so packed has to live until the last
    // self-extractor and image are written. The planned sizes of the two programs are passed
    // along, as they take room on the disks too.
    const std::optional<std::vector<PlannedDisk>> disks =
        plan_disks(packed->entries, *format, {installer_program->planned_size, extractor_program->planned_size},
                   &error);
    if (!disks) return failed(error);
    // One entry with a path is enough to change how the self-extractors of the whole set are
    // named, since such entries need the extractor's /P.
    bool folders = false;
    for (const packer::PackedEntry& e : packed->entries) folders = folders || !e.file.path.empty();
    const DiskNames names = disk_names(stem, disks->size(), folders);
    if (const std::optional<std::string> problem = names_problem(names, installer_name)) return failed(*problem);
    // The last disk has the longest number, so its label stands for the others. A label of 10
    // characters passes the early test with "1" at 11 characters, but fails here from disk 10 on,
    // at 12.
    if (image && !valid_volume_label(label + std::to_string(disks->size())))
        return failed("the volume label " + shown(label) + std::to_string(disks->size()) +
                      " is longer than a label's 11 characters");

    const uint64_t installed = installed_size(packed->entries, cluster);
    // The margin is a share of the installed size and is itself counted in clusters. With 40960
    // bytes installed, 4096-byte clusters and 10 percent, it is 4096 and needed becomes 45056.
    const uint64_t needed = installed + in_clusters(installed * margin / 100, cluster);
    // Checked in 64 bits before it becomes text, as the field holds no more than 2147483647.
    if (needed > 0x7FFFFFFF)
        return failed("the product needs " + std::to_string(needed) +
                      " bytes on the target; INSTALL's space_needed holds at most 2147483647");
    set_field(settings, installer::disk_count, std::to_string(disks->size()));
    set_field(settings, installer::archive_name, names.archive_name);
    set_field(settings, installer::space_needed, std::to_string(needed));
    // The computed values now stand in place of the trial ones. They can be longer, such as an
    // archive name with a disk number or a large space_needed, so the earlier pass does not settle
    // this one.
    if (refused(settings_problems(settings))) return 1;
    uint8_t record[installer::record_slot_size];
    const uint16_t record_length = installer::build_record(settings, record);
    if (record_length > installer::record_slot_size)
        return failed("the settings need " + std::to_string(record_length) + " bytes; the record slot holds " +
                      std::to_string(installer::record_slot_size) + " (shorten the completion message)");
    // The record is laid over its slot in a copy of the program. No byte is added or removed, so
    // the size that the layout counted for INSTALL.COM still holds.
    std::vector<uint8_t> installer_bytes = installer_program->bytes;
    std::memcpy(installer_bytes.data() + slot.slot, record, record_length);

    // What the set is, said on standard output and kept in OUT/contents.txt.
    std::string summary = std::string(contents_mark) + " " + std::to_string(disks->size()) + " " + format->name +
                          " disk" + (disks->size() == 1 ? "" : "s") + " of " + (host ? "host" : "DOS") +
                          " programs\n";
    std::string listing_text;
    for (size_t n = 0; n < disks->size(); ++n) {
        const PlannedDisk& d = (*disks)[n];
        // Disks are numbered from 1 for the user and from 0 in the vectors. INSTALL.COM is named
        // on the first one alone, matching the loop that writes the folders.
        summary += "DISK" + std::to_string(n + 1) + ": " + (n == 0 ? std::string(installer_name) + ", " : "") +
                   names.files[n] + ", " + std::to_string(d.entries.size()) + " file" +
                   (d.entries.size() == 1 ? "" : "s") + ", " + std::to_string(d.used) + " of " +
                   std::to_string(format->room()) + " bytes\n";
        for (const packer::PackedEntry* e : d.entries) {
            char line[200];
            // The width of 40 pads short names but does not cut long ones, which push the columns
            // to the right; snprintf keeps the line within its buffer.
            std::snprintf(line, sizeof line, "DISK%zu  %-40s %10u -> %10u  method %u\n", n + 1,
                          (e->file.path + e->file.name).c_str(), e->unpacked_size, e->packed_size, e->method);
            listing_text += line;
        }
    }
    summary += "INSTALL.COM: disk_count \"" + field_text(settings, installer::disk_count) + "\", archive_name \"" +
               names.archive_name + "\", space_needed \"" + std::to_string(needed) + "\" (" +
               std::to_string(installed) + " bytes of files and folders in " + std::to_string(cluster) +
               "-byte clusters, and " + std::to_string(margin) + "% more)\n";
    // Tells the user how the disks have to be changed, which follows from the naming: with the
    // same file name on every disk, copying them into one folder would overwrite one
    // self-extractor with the next.
    if (names.one_drive)
        summary += "The product has folders: every disk's self-extractor is " + names.files[0] +
                   ", which INSTALL runs as A:\\" + stem + " /P1, /P2 ... (the disk number falls into the "
                   "extractor's /P switch), so the disks are changed in one drive, as floppies are (CTRL-F4 "
                   "in `tallyset dos --drive A=DISK1 --drive A=DISK2 ...`, or in DOSBox with the images); "
                   "they cannot share one folder.\n";
    else if (disks->size() > 1)
        summary += "Each disk's self-extractor has a name of its own, so the disks can also share one folder.\n";
    if (host)
        summary += "The host programs take the places of the DOS programs, whose sizes the layout counts.\n";

    std::error_code ec;
    // A folder left by a run that broke off would otherwise mix its old files into the new set.
    fs::remove_all(part, ec);
    fs::create_directories(part, ec);
    if (ec) return failed("cannot make the folder " + shown(part.string()) + ": " + ec.message());
    // For failures while the set is being built: the half-made folder is removed and OUT stays as
    // it was. The folder goes before the message is printed, and the clean-up reports into ec, so
    // the text in error is not disturbed.
    auto give_up = [&](const std::string& why) {
        fs::remove_all(part, ec);
        return failed(why);
    };
    for (size_t n = 0; n < disks->size(); ++n) {
        const fs::path folder = part / ("DISK" + std::to_string(n + 1));
        fs::create_directory(folder, ec);
        if (ec) return give_up("cannot make the folder " + shown(folder.string()) + ": " + ec.message());
        if (n == 0 && !replace_file((folder / installer_name).string(), installer_bytes, 0755, &error))
            return give_up(error);
        // Each call gets its own copy of the extractor program, with the name and the entries of
        // this disk.
        if (!write_self_extractor((folder / names.files[n]).string(), extractor_program->bytes, names.files[n],
                                  (*disks)[n], &error))
            return give_up(error);
        // Made from the files just written to the folder, so it has to come after both of them;
        // the image and the folder then hold the same programs. The image lies beside the DISK
        // folders, not in them.
        if (image) {
            std::vector<ImageFile> files;
            if (n == 0) files.push_back({(folder / installer_name).string(), installer_name});
            files.push_back({(folder / names.files[n]).string(), names.files[n]});
            const std::string image_path = (part / ("DISK" + std::to_string(n + 1) + ".IMG")).string();
            if (!make_floppy_image(image_path, format->image_kb, label + std::to_string(n + 1),
                                   serial_of(n + 1, (*disks)[n]), files, &error))
                return give_up(error);
        }
    }
    if (image)
        summary += "Images: DISK1.IMG ... of " + format->name + " floppies, labelled " + label + "1 ...\n";
    // Taken before the line about the web site is added, so that line appears on standard output
    // but not in contents.txt.
    const std::string contents = summary + "\n" + listing_text;
    if (!replace_file((part / "contents.txt").string(), std::vector<uint8_t>(contents.begin(), contents.end()), 0644,
                      &error))
        return give_up(error);

    // A site inside OUT is made with the set; one elsewhere once the set
    // is in place.
    WebSiteRequest site;
    site.title = title;
    site.modules = modules;
    // Brought to the same absolute, normalized form as target, which the comparison by below
    // depends on.
    const fs::path web_path = web.empty() ? fs::path() : fs::absolute(web).lexically_normal();
    const bool web_inside = !web.empty() && below(web_path, target);
    // disks_in is where the DISK folders stand at the time of the call: the part folder before the
    // set is put in place, the target afterwards. The title and modules set above are used either
    // way.
    auto write_site = [&](const fs::path& disks_in, const fs::path& site_path) {
        site.disks.clear();
        for (size_t n = 0; n < disks->size(); ++n) site.disks.push_back((disks_in / ("DISK" + std::to_string(n + 1))).string());
        std::string bundle;
        fs::create_directories(site_path.parent_path(), ec);
        return write_web_site(site, site_path.string(), &bundle, &error);
    };
    // For the target /work/set and a site at /work/set/web, the site is built at web inside the
    // part folder and moves along with it. Built at its final path, it would sit in the old set
    // that is about to be replaced.
    if (web_inside && !write_site(part, part / web_path.lexically_relative(target))) return give_up(error);
    // The step that makes the new set visible under OUT. It comes after the disks, the images,
    // contents.txt and an inside site are complete.
    if (!put_folder_in_place(part.string(), target.string(), &error)) return failed(error);
    // A failure here leaves the finished set in place and still returns 1, so the message says
    // which of the two was made.
    if (!web.empty() && !web_inside && !write_site(target, web_path))
        return failed(error + " (the disk set is made; the web site is not)");
    if (!web.empty()) summary += "Web site: " + shown(web) + "\n";
    // Printed at the very end, so a run that failed does not describe a set as made.
    std::fputs(summary.c_str(), stdout);
    return 0;
}

}  // namespace tallyset
