// The installation run.
//
// Where this flow goes beyond the plain sequence, it is to keep a failure
// from being reported as success or the product from landing in the wrong
// place:
// - a target directory that neither exists nor can be created (its parent
//   missing) cancels the run before any disk, instead of installing into
//   whatever directory is current on the target drive;
// - in archive mode, an archive program that ends with a non-zero exit code
//   (the command interpreter passes it on) cancels the run, naming the disk;
//   an interpreter that gives no code gives 0 and changes nothing;
// - a command longer than DOS's command tail allows cancels the run before
//   anything is created, rather than run a cut command;
// - so does a target longer than the 79 bytes the directory calls take: the
//   directory made and entered would be a cut path, not the one confirmed
//   (in copy mode COPY would then miss it and the run still end
//   "Completed!");
// - keystrokes to leave behind that do not fit the keyboard buffer are not
//   placed at all (a cut command could run), with a line saying so; the
//   pre-typed default target is only offered, never run, so it is cut to the
//   buffer's 15 keys instead.
#include "installer/run.h"

#include "installer/settings.h"
#include "installer/settings_block.h"
#include "installer/setup.h"
#include "platform/control_bytes.h"

namespace installer {
namespace {

constexpr uint16_t screen_fill_runs = 128;  // 128 rows of 80 cells cover every text mode
constexpr uint8_t fill_character = 255;
constexpr uint8_t box_column = 2;
constexpr uint16_t box_inner_width = 60;

[[noreturn]] void end_with(Machine& m, const char* line) {
    print_text(m, line, line_end);
    end_program(m);
}

void draw_screen(Machine& m, const WorkingValues& w) {
    clear_screen(m);
    uint8_t run[80];
    run[0] = fill_character;
    for (uint16_t i = 1; i < sizeof(run); ++i) run[i] = ' ';
    // One long text from row 1 on, written as the runs it is made of.
    for (uint16_t r = 1; r <= screen_fill_runs; ++r) {
        put_text(m, run, sizeof(run), static_cast<uint8_t>(r), 1, w.background);
    }
    print_text(m, "", line_end);
    print_text(m, " TALLYSET v1.6c", line_end);

    uint8_t line[box_inner_width + 2];
    auto frame = [&](uint8_t left, uint8_t fill, uint8_t right) {
        line[0] = left;
        for (uint16_t i = 1; i <= box_inner_width; ++i) line[i] = fill;
        line[box_inner_width + 1] = right;
    };
    auto inner = [&](const char* text) {
        line[0] = 179;
        for (uint16_t i = 0; i < box_inner_width; ++i) line[1 + i] = static_cast<uint8_t>(text[i]);
        line[box_inner_width + 1] = 179;
    };
    frame(218, 196, 191);
    put_text(m, line, sizeof(line), 5, box_column, w.highlight);
    inner(" Press ENTER to install program.  Use ARROW KEYS to edit.   ");
    put_text(m, line, sizeof(line), 6, box_column, w.highlight);
    inner(" Press CTRL-BREAK to CANCEL.  Subdirectory will be created. ");
    put_text(m, line, sizeof(line), 7, box_column, w.highlight);
    frame(192, 196, 217);
    put_text(m, line, sizeof(line), 8, box_column, w.highlight);

    set_cursor(m, 10, 1);
    print_text(m, "", line_end);
}

void wait_for_key(Machine& m, Text& key) {
    do {
        read_key(m, key);
    } while (key.length == 0);
    text_upper_case(key);
}

// The command that installs one disk in archive mode: the archive in the
// root of the source drive, the disk number appended for a set of disks.
void archive_command(Text& out, const Text& source_drive, const Text& name, int16_t disk,
                     int16_t disks) {
    text_clear(out);
    (void)text_append(out, source_drive);  // the join is at most 137 bytes, within the capacity
    (void)text_append(out, ":\\");
    (void)text_append(out, name);
    if (disks > 1) (void)text_append_number(out, disk);
}

void copy_command(Text& out, const Text& target) {
    text_clear(out);
    (void)text_append(out, "COPY *.* ");
    (void)text_append(out, target);  // at most 136 bytes
}

// what: " ERROR!  Cannot create directory " when the target is not there
// after make_directory, " ERROR!  Cannot change to directory " when it is
// there but cannot be made current (DOS keeps at most 63 characters of a
// current directory).
[[noreturn]] void cancel_for_directory(Machine& m, const char* what, const Text& target) {
    status_line(m, "Canceled!");
    print_text(m, what, no_line_end);
    print_text(m, target, no_line_end);
    end_with(m, "!");
}

}  // namespace

void status_line(Machine& m, const char* word) {
    print_text(m, "", line_end);
    print_text(m, "Installation ", no_line_end);
    print_text(m, word, line_end);
    print_text(m, "", line_end);
}

void run_installation(platform::Services& services, const uint8_t* block, uint16_t block_size,
                      uint16_t kept_paragraphs) {
    Machine m = machine_for(services);
    shrink_memory(m, kept_paragraphs);

    Settings settings;
    read_settings(block, block_size, settings);
    const Text* field = settings.fields;
    WorkingValues w = working_values(settings);

    draw_screen(m, w);

    Text target;
    (void)stuff_keys(m, field[default_target]);  // a longer default is offered cut to 15 keys
    print_text(m, " PRESS ENTER to ACCEPT: ", no_line_end);
    read_line(m, target);
    text_upper_case(target);

    Text path;
    own_path(m, path);
    Text source_drive;
    text_left(source_drive, path, 1);

    if (text_equals(target, "SETUP")) run_setup(m, settings);

    Text target_drive;
    text_left(target_drive, target, 2);
    if (target.length < 3 || target.bytes[1] != ':' || target.bytes[2] != '\\') {
        end_with(m, " ERROR!  Enter DRIVE\\FILENAME.  Ex: C:\\DIR");
    }

    print_text(m, " IS THIS CORRECT?  <Y/N> - ", no_line_end);
    print_text(m, target, line_end);
    Text answer;
    wait_for_key(m, answer);
    if (!text_equals(answer, "Y")) end_with(m, "");

    int32_t bytes_free = free_space(m, target_drive);
    if (w.bytes_needed > bytes_free) {
        status_line(m, "Canceled!");
        print_text(m, " ERROR!  Disk invalid or requires ", no_line_end);
        print_number(m, w.bytes_needed);
        end_with(m, "bytes to install!");
    }

    bool archive_mode = field[archive_name].length > 0;
    Text command;
    if (archive_mode) {
        archive_command(command, source_drive, field[archive_name], w.disks, w.disks);
    } else {
        copy_command(command, target);
    }
    if (w.disks >= 1 && command.length > command_limit) {
        status_line(m, "Canceled!");
        static constexpr auto too_long =
            text_with_number<command_limit>(" ERROR!  Command longer than ", " characters!");
        end_with(m, too_long.chars);
    }
    if (target.length > path_limit) {
        status_line(m, "Canceled!");
        static constexpr auto too_long =
            text_with_number<path_limit>(" ERROR!  Target longer than ", " characters!");
        end_with(m, too_long.chars);
    }

    // The directory's creation is allowed to fail (it may exist already);
    // whether it is there is tested below.
    (void)make_directory(m, target);
    print_text(m, "", line_end);
    if (!directory_exists(m, target)) cancel_for_directory(m, " ERROR!  Cannot create directory ", target);

    for (int16_t disk = 1; disk <= w.disks; ++disk) {
        if (disk > 1) {
            beep(m);
            print_text(m, "", line_end);
            print_text(m, "Insert DISK ", no_line_end);
            print_number(m, disk);
            print_text(m, "then press ENTER.", line_end);
            print_text(m, "", line_end);
            wait_for_key(m, answer);
        }
        if (archive_mode) {
            // The drive change is a command of its own: DOS keeps one current
            // drive for all programs, so it holds after the interpreter ends.
            (void)run_command(m, target_drive);
            if (change_directory(m, target) != platform::dos_ok) {
                cancel_for_directory(m, " ERROR!  Cannot change to directory ", target);
            }
            archive_command(command, source_drive, field[archive_name], disk, w.disks);
            CommandOutcome outcome = run_command(m, command);
            if (outcome.ran && outcome.exit_code != 0) {
                status_line(m, "Canceled!");
                print_text(m, " ERROR!  DISK ", no_line_end);
                print_number(m, disk);
                print_text(m, "failed to install: ", no_line_end);
                print_text(m, command, line_end);
                end_program(m);
            }
        } else {
            // COPY reports its own failures on the screen.
            (void)run_command(m, command);
        }
    }

    status_line(m, "Completed!");
    print_text(m, field[completion_message], line_end);
    print_text(m, "", line_end);
    print_text(m, "", line_end);

    if (is_yes(field[exit_in_target])) {
        (void)run_command(m, target_drive);  // as in the disk loop
        (void)change_directory(m, target);   // tested after make_directory
    }
    Text keys = field[keystroke_text];
    if (is_yes(field[execute_keys])) (void)text_append_byte(keys, platform::carriage_return);  // a field is at most 129 bytes
    if (keystroke_count(keys) > keyboard_buffer_keys) {
        static constexpr auto too_many =
            text_with_number<keyboard_buffer_keys>(" ERROR!  Keys not placed: the keyboard buffer holds ", " keys!");
        end_with(m, too_many.chars);
    }
    (void)stuff_keys(m, keys);  // all of them fit
    end_program(m);
}

void program_main(platform::Services& services) {
    run_installation(services, settings_block.bytes, settings_block_size);
}

}  // namespace installer
