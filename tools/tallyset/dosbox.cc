// `tallyset dosbox`: the DOS build of the kit's programs in DOSBox, the
// real-DOS counterpart of `tallyset dos` (dosbox_run.h does the run).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/settings.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/dosbox_run.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

// Kept apart from the 2 of bad arguments. It stands for a run that failed or a screen dump that
// could not be written, and usage prints it through %d so that the help text follows the value.
constexpr int run_failed = 125;

// Goes to standard output for --help and to standard error after a bad argument. The text is a
// printf format, so a literal percent sign in it has to be doubled.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tallyset dosbox [--drive X=FOLDER|X=IMAGE ...] [-c COMMAND ...] [--headless]\n"
                 "                       [--free-space X=MB] [--memory PARAGRAPHS] [--memsize MB]\n"
                 "                       [--machine svga_s3|cga|hercules] [--cycles N]\n"
                 "                       [--no-redirect] [--timeout SECONDS]\n"
                 "\n"
                 "Starts DOSBox (Debian's dosbox 0.74) with the drives mounted and COMMAND typed\n"
                 "at its prompt: the real-DOS counterpart of `tallyset dos`, for the DOS build of\n"
                 "the kit's programs (build/dos/). On a display it opens DOSBox's window; without\n"
                 "one, or with --headless, it runs headless:\n"
                 "  - each byte of standard input is one keystroke (LF is ENTER, escape sequences\n"
                 "    as a terminal sends them, byte 03h CTRL-BREAK), placed in the BIOS keyboard\n"
                 "    buffer only when a program asks for a key and the buffer is empty, so keys a\n"
                 "    program placed there come first. After the last one, a program waiting for\n"
                 "    a key gets CTRL-BREAK (\"^C\", exit code 255 unless it handles the break),\n"
                 "    and DOSBox's prompt gets EXIT, which ends the run;\n"
                 "  - the command's standard output is redirected to a file inside DOS and\n"
                 "    copied to standard output (--no-redirect leaves it on DOSBox's screen,\n"
                 "    for screen dumps);\n"
                 "  - TALLYSET_SCREEN=FILE writes the host PC's screen dump when the command\n"
                 "    ends (rows, attributes, cursor, keys left in the keyboard buffer, drive,\n"
                 "    directory); keys still in the buffer are then typed at DOSBox's prompt.\n"
                 "The exit code is the command's.\n"
                 "\n"
                 "  -c COMMAND        typed at the prompt; several run one after the other\n"
                 "                    (-c A: -c INSTALL), the last one's exit code, output and\n"
                 "                    screen are the run's\n"
                 "  --drive X=FOLDER  mounts a host folder as drive X: (repeatable, besides the\n"
                 "                    drives of TALLYSET_DRIVES; with neither, C: is the\n"
                 "                    current folder)\n"
                 "  --drive X=IMAGE   mounts a floppy disk image (a FAT12 file); several images\n"
                 "                    on one letter (up to 99) are a disk set, the first disk\n"
                 "                    in the drive: CTRL-F4 puts the next one in (after the\n"
                 "                    last, the first), in every set at once, typed in\n"
                 "                    DOSBox's window or, headless, as the key of standard\n"
                 "                    input (ESC [ 1 ; 5 S, as xterm sends it). The key goes\n"
                 "                    to the drive, never to the program: a read goes on to\n"
                 "                    the next key. The new disk starts in its root folder;\n"
                 "                    while a program has a file open on the drive, its disk\n"
                 "                    stays in and the run ends with an error\n"
                 "  --free-space X=MB the free space DOSBox reports for folder drive X: (writes\n"
                 "                    still go past it: a full disk is a floppy image)\n"
                 "  --memory N        leaves N paragraphs of conventional memory free for the\n"
                 "                    command (a resident program holds the rest; the command's\n"
                 "                    environment comes out of them)\n"
                 "  --memsize MB      DOSBox's memory size (default 16)\n"
                 "  --machine NAME    svga_s3 (default), cga (no EGA information call) or\n"
                 "                    hercules (monochrome, video memory at B000h)\n"
                 "  --cycles N        fixed emulated speed (default 20000)\n"
                 "  --timeout S       stops DOSBox after S seconds (default 120)\n"
                 "\n"
                 "What DOSBox 0.74 cannot show: bells (the dump says \"beeps ?\"), file dates\n"
                 "and times set by programs (it ignores function 57h/01h), critical errors\n"
                 "(int 24h), DOS's line editing keys (ESC, F1 to F5 in buffered input), the\n"
                 "transcript of what DOSBox's own prompt writes, the exit code of a program\n"
                 "run through COMMAND /C (DOSBox's COMMAND ends with 0). Without a disk set\n"
                 "CTRL-F4 is DOSBox's own (it rereads folder drives; headless it is dropped);\n"
                 "with one, DOSBox's RESCAN does that.\n"
                 "Exit codes: the command's; 2 bad arguments; %d DOSBox failed or timed out.\n",
                 run_failed);
}

// A whole number of at most max into *out.
bool parse_number(const std::string& s, uint32_t max, uint32_t* out) {
    // The qualified name reaches the two-argument parser of the enclosing namespace, which this
    // function's own name hides here.
    const std::optional<unsigned long> v = tallyset::parse_number(s, max);
    // On failure *out keeps its old value. The callers below start it at 0, so a bad number also
    // reads as 0 until the error ends the run.
    if (v) *out = static_cast<uint32_t>(*v);
    return v.has_value();
}

// "X=PATH" onto the drives: a folder, or a floppy image added to the letter's set.
std::string add_drive(std::vector<dosbox::Drive>& drives, const std::string& drive) {
    // Three characters are the least that hold a letter, "=" and a path: "C=." passes, "C=" does
    // not. The length test comes first, so that drive[1] exists when it is read.
    if (drive.size() < 3 || drive[1] != '=') return "expected X=FOLDER or X=IMAGE, not '" + drive + "'";
    // The cast matters: toupper is undefined for a negative char, which a byte above 7Fh can be.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    if (letter < 'A' || letter > 'Y') return "drive letters are A to Y (Z: is DOSBox's own): '" + drive + "'";
    std::error_code ec;
    // Made absolute because run() links a set's images into its work folder, where a relative link
    // target would be looked up from that folder instead of the current one.
    const std::filesystem::path path = std::filesystem::absolute(drive.substr(2), ec);
    const std::string p = path.lexically_normal().string();
    // The mount commands put the path in double quotes, with no way to write a quote inside them.
    if (p.find('"') != std::string::npos) return "DOSBox cannot mount a path with '\"' in it: " + p;
    const bool folder = std::filesystem::is_directory(path, ec);
    if (!folder && !std::filesystem::is_regular_file(path, ec)) return "no such folder or image: " + p;
    // A letter may come up again only as image after image. Letters from TALLYSET_DRIVES meet
    // those of --drive here too: two images join into one set, while a folder on either side is
    // refused.
    for (dosbox::Drive& d : drives) {
        if (d.letter != letter) continue;
        if (folder || !d.images) return std::string("drive ") + letter + ": is given twice";
        // Tested before the push, so a set can reach the limit but not pass it.
        if (d.paths.size() == dosbox::max_disks_in_set)
            return "at most " + std::to_string(dosbox::max_disks_in_set) + " images fit one drive letter";
        // The order given is the order of the disks: the first path is the one mounted at the
        // start, and the disk changer finds the second as number 2.
        d.paths.push_back(p);
        return "";
    }
    dosbox::Drive d;
    d.letter = letter;
    d.paths.push_back(p);
    // The first path settles the kind of the drive, and the loop above holds later paths to it.
    d.images = !folder;
    drives.push_back(d);
    return "";
}

enum {
    help,
    drive_option,
    command_option,
    headless_option,
    no_redirect_option,
    free_space_option,
    memory_option,
    memsize_option,
    machine_option,
    cycles_option,
    timeout_option,
};
// The last column names the value an option takes, for messages; nullptr marks an option without
// one.
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {drive_option, "-d", "--drive", "a drive and folder or image (X=FOLDER, X=IMAGE)"},
    {command_option, "-c", nullptr, "a command"},
    {headless_option, nullptr, "--headless", nullptr},
    {no_redirect_option, nullptr, "--no-redirect", nullptr},
    {free_space_option, nullptr, "--free-space", "a drive and size (X=MB)"},
    {memory_option, nullptr, "--memory", "a number of paragraphs"},
    {memsize_option, nullptr, "--memsize", "a size in MB"},
    {machine_option, nullptr, "--machine", "a machine name"},
    {cycles_option, nullptr, "--cycles", "a number of cycles"},
    {timeout_option, nullptr, "--timeout", "a number of seconds"},
};

}  // namespace

// Gathers the options, turns the drive settings into drives, reads the keys when headless, lets
// dosbox::run do the run, then passes on output, screen dump and exit code in that order. Bad
// arguments return 2 before standard input is read or DOSBox is started.
int run_dosbox(const CommandArguments& args) {
    dosbox::Options o;
    std::vector<std::string> drive_args;
    std::vector<std::string> free_args;
    bool force_headless = false;
    std::string error;
    OptionReader reader(args, options);
    // Stops at the first bad value, so that its message is the one shown; --help returns at once,
    // whatever follows it.
    for (Argument a; error.empty() && reader.next(a);) {
        uint32_t n = 0;
        switch (a.id) {
            case help: usage(stdout); return 0;
            case drive_option: drive_args.push_back(a.value); break;
            case command_option: o.commands.push_back(a.value); break;
            case headless_option: force_headless = true; break;
            case no_redirect_option: o.redirect_output = false; break;
            case free_space_option: free_args.push_back(a.value); break;
            case memory_option:
                // 40960 paragraphs of 16 bytes are 655,360 bytes, the 640 KB of conventional
                // memory, and fit the 16-bit field. 0 is a valid request: the field then still
                // counts as given, and HOLDMEM is started.
                if (!parse_number(a.value, 40960, &n)) error = "--memory takes paragraphs, 0 to 40960";
                o.free_paragraphs = static_cast<uint16_t>(n);
                break;
            case memsize_option:
                if (!parse_number(a.value, 63, &n) || n == 0) error = "--memsize takes 1 to 63 (MB)";
                o.memsize_megabytes = n;
                break;
            case machine_option:
                o.machine = a.value;
                // The name goes into DOSBox's configuration as it stands, so nothing but these
                // three may pass.
                if (o.machine != "svga_s3" && o.machine != "cga" && o.machine != "hercules")
                    error = "--machine is svga_s3, cga or hercules";
                break;
            case cycles_option:
                if (!parse_number(a.value, 1000000, &n) || n < 100) error = "--cycles takes 100 to 1000000";
                o.cycles = n;
                break;
            case timeout_option:
                if (!parse_number(a.value, 86400, &n) || n == 0) error = "--timeout takes 1 to 86400 (seconds)";
                o.timeout_seconds = n;
                break;
            default: error = "unexpected argument '" + shown(a.value) + "'"; break;
        }
    }
    // The reader's own complaint counts only when no value was refused before it.
    if (error.empty()) error = reader.error();

    // TALLYSET_DRIVES first, then --drive; neither: C: is here.
    const char* setting = std::getenv(platform::host::setting_drives);
    std::vector<std::string> drive_settings;
    // An empty variable counts as unset, so the current folder can still become C:.
    if (setting && *setting) {
        std::string s = setting;
        // Splits at semicolons and skips empty pieces. For "A=1;;B=2" from goes 0, 4, 5: "A=1" is
        // taken, the empty piece at 4 dropped, "B=2" taken up to the end at 8, and from = 9 ends
        // the loop.
        for (size_t from = 0; from <= s.size();) {
            size_t semi = s.find(';', from);
            if (semi == std::string::npos) semi = s.size();
            if (semi > from) drive_settings.push_back(s.substr(from, semi - from));
            from = semi + 1;
        }
    }
    // The variable's drives stay in front, so its images are the first disks of a set that --drive
    // adds to.
    drive_settings.insert(drive_settings.end(), drive_args.begin(), drive_args.end());
    // Also reached when the variable holds nothing but semicolons.
    if (drive_settings.empty()) drive_settings.push_back("C=.");
    for (const std::string& drive : drive_settings)
        if (error.empty()) error = add_drive(o.drives, drive);
    // Handled after the drives are complete, so --free-space may stand before the --drive it
    // refers to.
    for (const std::string& f : free_args) {
        if (!error.empty()) break;
        uint32_t mb = 0;
        // An empty value gives letter 0, which matches no drive; the length test below then
        // reports it.
        const char letter = f.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(f[0])));
        dosbox::Drive* drive = nullptr;
        for (dosbox::Drive& d : o.drives)
            if (d.letter == letter && !d.images) drive = &d;
        // The form is checked before the drive, so a malformed value is not reported as a missing
        // drive. 0 MB is refused because the configuration takes 0 as no size given and would
        // leave out -freesize.
        if (f.size() < 3 || f[1] != '=' || !parse_number(f.substr(2), 65535, &mb) || mb == 0)
            error = "--free-space takes X=MB (1 to 65535), not '" + f + "'";
        else if (!drive)
            error = "--free-space: drive " + std::string(1, letter) + ": is no folder drive";
        else
            drive->free_megabytes = mb;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tallyset dosbox: %s\n\n", error.c_str());
        usage(stderr);
        return 2;
    }

    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as no display.
    o.headless = force_headless || !display || !*display;
    // Reads up to the end of the input before DOSBox starts, since the keys are handed over as one
    // finished file. At a terminal the run therefore begins after end of input (CTRL-D). A read
    // error ends the loop like the end of the input.
    if (o.headless) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(0, buffer, sizeof buffer)) > 0) o.input.append(buffer, static_cast<size_t>(n));
    }

    // Comes back when DOSBox has ended or could not be started. One outcome can hold output, a
    // dump, an exit code and an error together, so the steps below look at each in turn.
    const dosbox::Outcome out = dosbox::run(o);
    if (!out.output.empty()) {
        // A terminal gets the text as DOS would show it, never the raw bytes
        // (an archive's comment could hold the terminal's escape codes); a
        // file or pipe gets the bytes the program wrote.
        std::string text = out.output;
        // The conversion is for a terminal alone; through a pipe the program's bytes arrive
        // unchanged, code page and CRs included.
        if (::isatty(1)) {
            text.clear();
            int column = 0;
            for (char c : out.output) platform::host::append_console_byte(text, static_cast<uint8_t>(c), column);
        }
        // Written by length, since the output may hold zero bytes.
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed here so that the output comes before the messages on standard error that may
        // follow.
        std::fflush(stdout);
    }
    // Written even when the run reports an error, as the picture may help to explain it. Without
    // -c there is no picture, and an unset or empty TALLYSET_SCREEN drops it.
    if (out.dump) {
        if (const char* path = std::getenv("TALLYSET_SCREEN"); path && *path) {
            std::string why;
            if (!replace_file(path, std::vector<uint8_t>(out.dump->begin(), out.dump->end()), 0644, &why)) {
                std::fprintf(stderr, "tallyset dosbox: cannot write the screen dump: %s\n", why.c_str());
                return run_failed;
            }
        }
    }
    // An error outranks the exit code: a command that ended with 0 while a disk change failed
    // still gives run_failed.
    if (!out.error.empty()) {
        std::fprintf(stderr, "tallyset dosbox: %s\n", out.error.c_str());
        return run_failed;
    }
    // Without -c no exit code is recorded, and a run that ended well gives 0.
    return out.exit_code.value_or(0);
}

}  // namespace tallyset
