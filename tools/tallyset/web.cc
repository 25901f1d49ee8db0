// `tallyset web DISKFOLDER... -o OUT [--title TEXT] [--modules DIR]`: a
// distribution disk set as a web site where the visitor runs INSTALL in
// the browser (tools/tallyset/web_site.h).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tallyset/command.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"
#include "tools/tallyset/web_site.h"

namespace tallyset {
namespace {

// Printed to stdout for --help and handed to usage_error with each complaint about the command
// line.
const char usage_text[] =
    "usage: tallyset web DISKFOLDER -o OUT [--title TEXT] [--modules DIR]\n"
    "       tallyset web DISK1 DISK2 ... -o OUT [--title TEXT] [--modules DIR]\n"
    "\n"
    "Writes OUT, a static web site where a visitor installs the product in the\n"
    "browser: INSTALL runs from the disks in DOSBox compiled to WebAssembly\n"
    "(js-dos), with disk 1 as drive A: and an empty C:. For a set of several\n"
    "disks the page has a button that puts the next disk into drive A:. After\n"
    "the installation the page offers what is on C: as a zip.\n"
    "\n"
    "DISKFOLDER is a disk (INSTALL.COM and the self-extracting files) or a\n"
    "folder of disk folders DISK1, DISK2 ...; several folders are the disks in\n"
    "the order given. Every file needs a DOS 8.3 name. OUT holds index.html,\n"
    "the emulator's files and disks-HASH.jsdos; nothing is loaded from\n"
    "elsewhere. Serve it over HTTP (browsers do not start the emulator from\n"
    "file://), e.g. python3 -m http.server -d OUT. OUT may exist if it is empty\n"
    "or a site made by this command, which is then replaced.\n"
    "\n"
    "  --title TEXT   the page's heading (default: Installation)\n"
    "  --modules DIR  node_modules holding js-dos and emulators (default: the\n"
    "                 one scripts/setup installs beside this tool, web/node_modules)\n";

// The ids by which the switch in run_web tells the options apart; an argument with none of these
// ids is taken as a disk folder.
enum { help, output_option, title_option, modules_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {output_option, "-o", "--output", "a folder"},
    {title_option, nullptr, "--title", "a text"},
    {modules_option, nullptr, "--modules", "a folder"},
};

}  // namespace

// Gathers the arguments, settles which folders are the disks, then leaves the building to
// write_web_site. Returns 0 for help or a finished site, 1 when the disks or the site fail, and
// usage_error's result for a bad command line.
int run_web(const CommandArguments& args) {
    WebSiteRequest request;
    std::string output;
    std::vector<std::string> folders;
    OptionReader reader(args, options);
    // A repeated option overwrites the earlier value, so the last one counts. Help returns from
    // inside the loop, before missing folders or a missing -o are complained of.
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage_text, stdout); return 0;
            case output_option: output = a.value; break;
            case title_option: request.title = a.value; break;
            case modules_option: request.modules = a.value; break;
            // The order of the folders is kept, as it decides the disk numbers: the first one
            // becomes drive A: at the start.
            default: folders.push_back(a.value); break;
        }
    }
    // Looked at before the checks for missing arguments, so that a mistake in an option is
    // reported as itself.
    if (!reader.error().empty()) return usage_error("web", reader.error(), usage_text);
    if (folders.empty()) return usage_error("web", "no disk folder given", usage_text);
    if (output.empty()) return usage_error("web", "no output folder named (-o OUT)", usage_text);

    std::string error;
    // A single folder may be a disk or a whole set, and find_disks decides: one holding
    // INSTALL.COM is the only disk, one holding DISK1 and DISK2 gives two.
    if (folders.size() == 1) {
        if (!find_disks(folders[0], request.disks, &error)) {
            std::fprintf(stderr, "tallyset web: %s\n", error.c_str());
            return 1;
        }
    } else {
        // Several folders are taken as disks without looking for DISK1 inside them; write_web_site
        // checks that each is a folder and that the first holds INSTALL.COM.
        request.disks = folders;
    }
    std::string bundle;
    if (!write_web_site(request, output, &bundle, &error)) {
        std::fprintf(stderr, "tallyset web: %s\n", error.c_str());
        return 1;
    }
    // Counts request.disks rather than the arguments, since one folder can stand for several
    // disks. The output path is escaped because the user typed it; the bundle name consists of
    // fixed text and hex digits.
    std::printf("tallyset web: %s: index.html and %s (%zu disk%s); serve it over HTTP\n", shown(output).c_str(),
                bundle.c_str(), request.disks.size(), request.disks.size() == 1 ? "" : "s");
    return 0;
}

}  // namespace tallyset
