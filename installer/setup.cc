// Setup mode.
//
// Beyond the plain sequence: a record longer than the 130-byte slot would
// overwrite the bytes behind the slot and damage the installer file, so it
// is refused before the file is opened, naming the limit, and setup ends
// with "Canceled!" (the publisher runs SETUP again with shorter answers). When
// the file or its settings block is not found, or the write fails, a line
// says so before the status line, which still reads "Setup Completed!".
#include "installer/setup.h"

#include "installer/record.h"
#include "installer/run.h"
#include "installer/settings_block.h"

namespace installer {
namespace {

// Read and write, deny read and write to others, not inherited by the
// programs the installer starts.
constexpr uint8_t installer_open_mode = 0x92;

struct Question {
    const char* text;
    LineEnd end;
    Field field;
};

constexpr Question questions[] = {
    {"Enter install completion message:", line_end, completion_message},
    {"Enter default prompt: ", no_line_end, default_target},
    {"Number of disks: ", no_line_end, disk_count},
    {"Exit in installation directory? <Y/N> ", no_line_end, exit_in_target},
    {"Stuff keyboard buffer with: ", no_line_end, keystroke_text},
    {"Execute buffer? <Y/N> ", no_line_end, execute_keys},
    {"If executable archive enter filename: ", no_line_end, archive_name},
    {"Disk space needed to install: ", no_line_end, space_needed},
    {"Background color: ", no_line_end, background_attribute},
    {"Hi-lite color: ", no_line_end, highlight_attribute},
};

}  // namespace

MarkerSearch find_marker(Machine& m, InstallerFile& file) {
    static constexpr char name[] = "INSTALL.COM";
    platform::Result opened = m.dos.open_file(name, installer_open_mode);
    if (opened.error != platform::dos_ok) return MarkerSearch::not_opened;
    file.handle = opened.value;

    platform::Result32 end = m.dos.seek_file(file.handle, 0, platform::seek_end);
    if (end.error != platform::dos_ok) return MarkerSearch::no_marker;
    // A file shorter than the window is searched from its start.
    int32_t start = end.value > search_window ? static_cast<int32_t>(end.value - search_window) : 0;
    platform::Result32 at = m.dos.seek_file(file.handle, start, platform::seek_set);
    if (at.error != platform::dos_ok) return MarkerSearch::no_marker;

    MarkerScan scan;
    marker_scan_start(scan);
    uint32_t offset = at.value;
    uint8_t b = 0;  // filled by DOS through the address it is given
    for (;;) {
        platform::Result got = m.dos.read_file(file.handle, platform::near_buffer(&b), 1);
        if (got.error != platform::dos_ok || got.value != 1) return MarkerSearch::no_marker;
        ++offset;
        if (marker_scan_step(scan, b)) break;
    }
    file.slot_position = offset + marker_to_slot;
    return MarkerSearch::found;
}

uint16_t write_record(Machine& m, InstallerFile& file, const uint8_t* record, uint16_t length) {
    if (length == 0) return platform::dos_ok;
    platform::Result32 at =
        m.dos.seek_file(file.handle, static_cast<int32_t>(file.slot_position), platform::seek_set);
    if (at.error != platform::dos_ok) return at.error;
    platform::Result put = m.dos.write_file(file.handle, platform::near_buffer(record), length);
    if (put.error != platform::dos_ok) return put.error;
    file.slot_position += length + marker_to_slot;
    return put.value == length ? uint16_t{platform::dos_ok} : uint16_t{platform::dos_short_write};
}

void run_setup(Machine& m, Settings& settings) {
    print_text(m, "", line_end);
    for (const Question& q : questions) {
        if (q.field == execute_keys && settings.fields[keystroke_text].length == 0) continue;
        print_text(m, q.text, q.end);
        read_line(m, settings.fields[q.field]);
    }

    uint8_t record[record_slot_size];
    uint16_t length = build_record(settings, record);
    if (length > record_slot_size) {
        status_line(m, "Canceled!");
        print_text(m, " ERROR!  Settings need ", no_line_end);
        print_number(m, length);
        static constexpr auto holds = text_with_number<record_slot_size>("bytes; the record slot holds ", "!");
        print_text(m, holds.chars, line_end);
        end_program(m);
    }

    InstallerFile file{0, 0};
    MarkerSearch search = find_marker(m, file);
    if (search == MarkerSearch::not_opened) {
        print_text(m, " ERROR!  INSTALL.COM not found here or in use; settings not saved!", line_end);
    } else {
        if (search == MarkerSearch::no_marker) {
            print_text(m, " ERROR!  INSTALL.COM holds no settings block; settings not saved!", line_end);
        } else if (write_record(m, file, record, length) != platform::dos_ok) {
            print_text(m, " ERROR!  Writing INSTALL.COM failed; settings not saved!", line_end);
        }
        (void)m.dos.close_file(file.handle);  // the write itself reported its failure
    }
    status_line(m, "Setup Completed!");
    end_program(m);
}

}  // namespace installer
