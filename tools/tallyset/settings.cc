// `tallyset settings`: reads and rewrites the settings record inside an
// installer file, for publishers who script their disks.
//
// The block is found and the record built exactly as setup mode does it (the
// marker scan over the file's last 2000 bytes, the record item read as the
// running installer reads it, the record built by the installer's own code),
// and the file is edited in place: only the bytes of the new record inside
// the 130-byte slot are written. A record that does not fit the slot is
// refused and nothing is written.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "installer/record.h"
#include "installer/settings.h"
#include "installer/settings_block.h"
#include "installer/text.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/installer_settings.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

using installer::Field;

std::string help_text() {
    std::string text =
        "usage: tallyset settings INSTALL.COM\n"
        "       tallyset settings INSTALL.COM --set FIELD=VALUE [FIELD=VALUE...]\n\n"
        "Shows the settings record of an installer file, or writes a new one the way\n"
        "SETUP does (the completion message kept as given, every other field\n"
        "upper-cased, the record filled to 120 bytes with spaces). Fields not named\n"
        "keep their values. The file is changed only inside its 130-byte record slot;\n"
        "a record that does not fit is refused. In values, \\xHH stands for byte HH\n"
        "(code page 437); values hold at most 127 bytes. What INSTALL would not take\n"
        "as given is written all the same, with a warning: a double quote or \\x00\n"
        "(the record is read only up to it), \\xB3 (it splits the field), a\n"
        "default target or keystrokes of more than the keyboard buffer's 15 keys, a\n"
        "default target without \":\\\" as its second and third characters (quote\n"
        "a backslash in a shell), a yes/no field other than Y or N, and a number\n"
        "that INSTALL does not read as the number it spells.\n"
        "\nfields:\n";
    // Indexed by Field value, so the order here must follow the enum; a field inserted there
    // without its line here would shift the descriptions after it.
    static const char* meaning[installer::field_count] = {
        "line printed below \"Installation Completed!\"",
        "number of distribution disks (0 means 1)",
        "keystrokes left in the keyboard buffer at the end",
        "Y: end in the target directory",
        "self-extracting archive run from each disk; empty: copy mode",
        "bytes that must be free on the target drive",
        "Y: add ENTER to the keystrokes",
        "attribute of the screen (0 means 7)",
        "attribute of the frame box (0 means 7)",
        "target directory offered at the prompt",
    };
    for (int f = 0; f < installer::field_count; ++f) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-21s %s\n", installer::field_name(static_cast<Field>(f)), meaning[f]);
        text += line;
    }
    return text;
}

std::string shown_field(const installer::Text& t) { return cp437_shown(t.bytes, t.length); }

// Returns the exit status 1, so that a caller can report and leave in one statement; usage errors
// go through usage_error() instead.
int failed(const std::string& message) {
    std::fprintf(stderr, "tallyset settings: %s\n", message.c_str());
    return 1;
}

enum { help, set_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {set_option, nullptr, "--set", nullptr},
};

}  // namespace

// Runs in three stages: the arguments are sorted out, the block is located and read, and then the
// settings are either printed or changed and written back. The write is the last step, so an error
// in any earlier one leaves the file as it was.
int run_settings(const CommandArguments& args) {
    std::string path;
    std::vector<std::string> assignments;
    bool setting = false;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        if (a.id == help) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        }
        if (a.id == set_option) {
            // --set carries no value of its own; it switches the loop over to collecting
            // assignments. In "INSTALL.COM --set A=1 B=2" the first word becomes the path and the
            // last two are assignments. The path has to come before --set, since after it a word
            // without "=" is refused as unexpected.
            setting = true;
        } else if (setting && a.value.find('=') != std::string::npos) {
            assignments.push_back(a.value);
        } else if (path.empty() && !setting) {
            path = a.value;
        } else {
            return usage_error("settings", "unexpected argument '" + shown(a.value) + "'", help_text());
        }
    }
    // The loop ends both when the arguments run out and when the reader meets a bad one, so its
    // error is looked at before what was collected is judged.
    if (!reader.error().empty()) return usage_error("settings", reader.error(), help_text());
    if (path.empty()) return usage_error("settings", "no installer file given", help_text());
    if (setting && assignments.empty())
        return usage_error("settings", "--set needs FIELD=VALUE assignments", help_text());

    std::string error;
    const std::optional<InputFile> file = InputFile::open(path, &error);
    // For a file of 50,000 bytes and a window of 2000, window_at is 48,000. A file no longer than
    // the window is read from 0, which also keeps the unsigned subtraction from wrapping.
    if (!file) return failed(error);
    // Only what setup mode reads: the last 2000 bytes, and the block.
    const uint64_t window_at = file->size() > installer::search_window ? file->size() - installer::search_window : 0;
    std::vector<uint8_t> window(static_cast<size_t>(file->size() - window_at));
    size_t got = 0;
    if (!file->read_at(window_at, window.data(), window.size(), &got, &error)) return failed(error);
    // Cut down to what was read, so that the search does not run over the zero bytes the vector
    // was filled with.
    window.resize(got);
    SettingsPlace at{};
    // The window's own position goes in as well, because the places that come back are used below
    // as offsets in the file, not in the window.
    if (!locate_settings(window, window_at, window_at + got, at))
        return failed(shown(path) + " holds no settings block in its last " +
                      std::to_string(installer::search_window) + " bytes");
    uint8_t block[installer::settings_block_size];
    if (!file->read_at(at.block, block, sizeof block, &got, &error)) return failed(error);
    installer::Settings settings;
    // The count read goes along with the buffer: a block near the end of the file can come back
    // shorter than settings_block_size, and the rest of the buffer is then unset.
    installer::read_settings(block, static_cast<uint16_t>(got), settings);

    if (!setting) {
        for (int f = 0; f < installer::field_count; ++f) {
            std::printf("%-21s \"%s\"\n", installer::field_name(static_cast<Field>(f)),
                        shown_field(settings.fields[f]).c_str());
        }
        return 0;
    }

    for (const std::string& a : assignments) {
        // Every collected assignment holds a "=", so eq is a real position. The split is at the
        // first one, which lets a value hold more of them: "A=B=C" sets field A to "B=C".
        size_t eq = a.find('=');
        int f = settings_field(a.substr(0, eq));
        if (f < 0) {
            std::fprintf(stderr, "tallyset settings: no field named '%s' (see --help)\n",
                         shown(a.substr(0, eq)).c_str());
            // An unknown field name ends with status 2, while a value that set_typed_field()
            // refuses ends with 1 through failed().
            return 2;
        }
        if (!set_typed_field(settings, static_cast<Field>(f), a.substr(eq + 1), &error)) return failed(error);
    }
    uint8_t record[installer::record_slot_size];
    // The returned length is what the settings need, which can be more than the slot holds; the
    // record may be used only after the check below.
    uint16_t length = installer::build_record(settings, record);
    if (length > installer::record_slot_size) {
        std::fprintf(stderr,
                     "tallyset settings: the settings need %u bytes; the record slot holds %u. "
                     "Nothing was written.\n",
                     unsigned{length}, unsigned{installer::record_slot_size});
        return 1;
    }
    // Written as SETUP would write it, whatever INSTALL will make of it.
    for (const std::string& problem : settings_problems(settings))
        std::fprintf(stderr, "tallyset settings: warning: %s\n", problem.c_str());
    // Just length bytes go out, starting at the slot. A record of 125 bytes in the slot of 130
    // leaves the slot's last 5 bytes as they were.
    if (!write_in_place(*file, at.slot, record, length, &error)) return failed(error);
    return 0;
}

}  // namespace tallyset
