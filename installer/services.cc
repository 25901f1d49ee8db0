// The installer's services over DOS and the PC BIOS.
//
// PC details these services depend on:
// - BIOS data area (segment 0040h): keyboard buffer head 1Ah, tail 1Ch,
//   buffer words 1Eh..3Dh; CRT controller port 63h (B4h: monochrome); the
//   number of screen rows minus one at 84h (EGA and later).
// - Video memory at B000h (monochrome) or B800h, 160 bytes per row.
// - Colour adapter status port 3DAh, bit 0 set during horizontal retrace. A
//   CGA shows snow when its memory is written outside retrace; EGA and later
//   answer the EGA information call and need no wait.
// - Program segment prefix: the environment segment at 2Ch; the program path
//   follows the environment strings (DOS 3 and later).
#include "installer/services.h"

#include "platform/control_bytes.h"
#include "platform/far.h"

namespace installer {
namespace {

using platform::SystemArea;

constexpr uint16_t bios_data_segment = 0x40;
constexpr uint16_t bda_keyboard_head = 0x1A;
constexpr uint16_t bda_keyboard_tail = 0x1C;
constexpr uint16_t bda_keyboard_buffer = 0x1E;
constexpr uint16_t bda_crt_port = 0x63;
constexpr uint16_t bda_rows_minus_one = 0x84;
constexpr uint8_t monochrome_crt_port = 0xB4;
constexpr uint16_t monochrome_segment = 0xB000;
constexpr uint16_t colour_segment = 0xB800;
constexpr uint16_t colour_status_port = 0x3DA;
constexpr uint8_t horizontal_retrace = 0x01;
constexpr uint8_t ega_information_bl = 0x10;
constexpr uint16_t bytes_per_row = 160;
constexpr uint8_t default_rows = 25;
constexpr uint8_t clear_attribute = 7;

constexpr uint16_t psp_environment = 0x2C;
constexpr uint16_t environment_limit = 32768;  // DOS environments are at most 32 KiB

constexpr uint16_t stdout_handle = 1;
using platform::carriage_return;
constexpr uint8_t line_input_size = 128;
constexpr uint16_t fcb_size = 37;
constexpr uint8_t parse_skip_separators = 0x01;

// A path as DOS takes it: the first 79 bytes, NUL-terminated.
struct DosPath {
    char chars[path_limit + 1];
};

DosPath dos_path(const Text& path) {
    DosPath p;
    uint16_t n = path.length < path_limit ? path.length : path_limit;
    for (uint16_t i = 0; i < n; ++i) p.chars[i] = static_cast<char>(path.bytes[i]);
    p.chars[n] = 0;
    return p;
}

SystemArea environment(Machine& m) {
    return m.dos.system_area(m.dos.system_area(m.dos.psp_segment()).get16(psp_environment));
}

void settle_video(Machine& m) {
    if (m.video_settled) return;
    SystemArea bda = m.dos.system_area(bios_data_segment);
    bool monochrome = static_cast<uint8_t>(bda.get16(bda_crt_port)) == monochrome_crt_port;
    m.video_segment = monochrome ? monochrome_segment : colour_segment;
    m.slow_adapter = !monochrome && m.dos.ega_information(ega_information_bl) == ega_information_bl;
    m.video_settled = true;
}

platform::CriticalAction ignore_critical_error(uint8_t, uint16_t) {
    return platform::critical_ignore;
}

}  // namespace

void shrink_memory(Machine& m, uint16_t paragraphs) {
    // A failure leaves the block as large as it was; the commands then find
    // less memory, which is theirs to report.
    (void)m.dos.resize_memory(m.dos.psp_segment(), paragraphs);
}

void clear_screen(Machine& m) {
    platform::VideoMode mode = m.dos.video_mode();
    uint8_t rows = default_rows;
    if (m.dos.ega_information(ega_information_bl) != ega_information_bl) {
        SystemArea bda = m.dos.system_area(bios_data_segment);
        rows = static_cast<uint8_t>(bda.get8(bda_rows_minus_one) + 1);
    }
    m.dos.scroll_up(0, clear_attribute, 0, 0, static_cast<uint8_t>(rows - 1),
                    static_cast<uint8_t>(mode.columns - 1));
    m.dos.set_cursor(0, 0, 0);
}

void put_text(Machine& m, const uint8_t* text, uint16_t length, uint8_t row, uint8_t column,
              uint8_t attribute) {
    settle_video(m);
    SystemArea video = m.dos.system_area(m.video_segment);
    uint16_t at = static_cast<uint16_t>((row - 1) * bytes_per_row + (column - 1) * 2);
    for (uint16_t i = 0; i < length; ++i, at = static_cast<uint16_t>(at + 2)) {
        if (m.slow_adapter) {
            while (m.dos.in_port(colour_status_port) & horizontal_retrace) {
            }
            m.dos.disable_interrupts();
            while (!(m.dos.in_port(colour_status_port) & horizontal_retrace)) {
            }
        }
        video.put8(at, text[i]);
        video.put8(static_cast<uint16_t>(at + 1), attribute);
        if (m.slow_adapter) m.dos.enable_interrupts();
    }
}

void set_cursor(Machine& m, uint8_t row, uint8_t column) {
    platform::VideoMode mode = m.dos.video_mode();
    m.dos.set_cursor(mode.page, static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

void print_text(Machine& m, const uint8_t* text, uint16_t length, LineEnd end) {
    static constexpr uint8_t crlf[2] = {carriage_return, platform::line_feed};
    // A short write (redirected output on a full disk) is not the
    // installer's to report.
    if (length > 0) (void)m.dos.write_file(stdout_handle, platform::near_buffer(text), length);
    if (end) (void)m.dos.write_file(stdout_handle, platform::near_buffer(crlf), 2);
}

void print_text(Machine& m, const char* text, LineEnd end) {
    uint16_t n = 0;
    while (text[n] != 0) ++n;
    print_text(m, reinterpret_cast<const uint8_t*>(text), n, end);
}

void print_text(Machine& m, const Text& text, LineEnd end) {
    print_text(m, text.bytes, text.length, end);
}

void print_number(Machine& m, int32_t n) {
    Text t;
    text_clear(t);
    (void)text_append_number(t, n);  // at most 11 bytes
    (void)text_append_byte(t, ' ');
    print_text(m, t, no_line_end);
}

void beep(Machine& m) { m.dos.teletype(platform::bell, m.dos.video_mode().page); }

void read_line(Machine& m, Text& out) {
    uint8_t buffer[2 + line_input_size];
    buffer[0] = line_input_size;
    buffer[1] = 0;
    m.dos.buffered_input(buffer);
    uint8_t count = buffer[1] < line_input_size ? buffer[1] : line_input_size - 1;
    text_clear(out);
    (void)text_append(out, buffer + 2, count);  // at most 127 bytes
    print_text(m, "", line_end);
}

void read_key(Machine& m, Text& out) {
    text_clear(out);
    platform::DirectKey key = m.dos.direct_console_in();
    if (!key.available) return;
    (void)text_append_byte(out, key.ch);
    if (key.ch == 0) {
        platform::DirectKey scan = m.dos.direct_console_in();
        (void)text_append_byte(out, scan.available ? scan.ch : 0);
    }
}

uint16_t keystroke_count(const Text& keys) {
    uint16_t count = 0;
    for (uint16_t i = 0; i < keys.length; ++i, ++count) {
        if (keys.bytes[i] == 0 && i + 1 < keys.length) ++i;
    }
    return count;
}

uint16_t stuff_keys(Machine& m, const Text& keys) {
    if (keys.length == 0) return 0;
    SystemArea bda = m.dos.system_area(bios_data_segment);
    uint16_t placed = 0;
    m.dos.disable_interrupts();
    uint16_t word = bda_keyboard_buffer;
    bda.put16(bda_keyboard_head, bda_keyboard_buffer);
    for (uint16_t i = 0; i < keys.length && placed < keyboard_buffer_keys; ++i, ++placed) {
        uint16_t key = keys.bytes[i];  // character code, scan code 0
        if (keys.bytes[i] == 0 && i + 1 < keys.length) key = static_cast<uint16_t>(keys.bytes[++i] << 8);
        bda.put16(word, key);
        word = static_cast<uint16_t>(word + 2);
    }
    bda.put16(bda_keyboard_tail, word);
    m.dos.enable_interrupts();
    return placed;
}

void own_path(Machine& m, Text& out) {
    text_clear(out);
    if (m.dos.dos_version().major < 3) return;
    SystemArea env = environment(m);
    // The strings, each ended by a 0 byte, then an empty one: for any
    // environment with strings, that is the double 0 the path count follows.
    uint16_t o = 0;
    while (o < environment_limit && env.get8(o) != 0) {
        while (o < environment_limit && env.get8(o) != 0) ++o;
        ++o;
    }
    if (o >= environment_limit) return;
    o = static_cast<uint16_t>(o + 1);
    if (env.get16(o) == 0) return;
    o = static_cast<uint16_t>(o + 2);
    for (; o < environment_limit + 256 && env.get8(o) != 0; ++o) {
        if (!text_append_byte(out, env.get8(o))) break;
    }
}

int32_t free_space(Machine& m, const Text& drive) {
    uint8_t number = drive.length == 0 ? 0 : static_cast<uint8_t>(drive.bytes[0] & 0x1F);
    platform::CriticalErrorHandler previous = m.dos.critical_error_handler();
    m.dos.set_critical_error_handler(ignore_critical_error);
    platform::DiskFree f = m.dos.disk_free_space(number);
    m.dos.set_critical_error_handler(previous);
    // An invalid drive, or a critical error answered with Ignore, leaves
    // FFFFh as the sectors per cluster.
    if (f.sectors_per_cluster == 0xFFFF) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(f.free_clusters) * f.sectors_per_cluster *
                                f.bytes_per_sector);
}

uint16_t make_directory(Machine& m, const Text& path) {
    DosPath p = dos_path(path);
    return m.dos.make_directory(p.chars);
}

uint16_t change_directory(Machine& m, const Text& path) {
    DosPath p = dos_path(path);
    return m.dos.change_directory(p.chars);
}

bool directory_exists(Machine& m, const Text& path) {
    DosPath p = dos_path(path);
    uint16_t n = 0;
    while (p.chars[n] != 0) {
        if (p.chars[n] == '*' || p.chars[n] == '?') return false;
        ++n;
    }
    // A drive's root has no entry of its own to find.
    if (n == 3 && p.chars[1] == ':' && p.chars[2] == '\\') return true;
    if (n > 3 && p.chars[n - 1] == '\\') p.chars[n - 1] = 0;
    uint8_t found[platform::dta_record_size];
    platform::DosBuffer previous = m.dos.get_dta();
    m.dos.set_dta(platform::near_buffer(found));
    uint16_t error = m.dos.find_first(
        p.chars, platform::attr_directory | platform::attr_hidden | platform::attr_system);
    m.dos.set_dta(previous);
    return error == platform::dos_ok && (found[platform::dta_attribute] & platform::attr_directory);
}

CommandOutcome run_command(Machine& m, const Text& command) {
    CommandOutcome none{false, 0};
    if (command.length > command_limit) return none;

    // The interpreter: the environment string that begins with "COMSPEC=".
    static constexpr char key[] = "COMSPEC=";
    constexpr uint16_t key_length = sizeof(key) - 1;
    SystemArea env = environment(m);
    char interpreter[128];
    bool found = false;
    for (uint16_t o = 0; o < environment_limit && env.get8(o) != 0 && !found;) {
        uint16_t k = 0;
        while (k < key_length && env.get8(static_cast<uint16_t>(o + k)) == static_cast<uint8_t>(key[k])) ++k;
        if (k == key_length) {
            uint16_t n = 0;
            uint16_t v = static_cast<uint16_t>(o + key_length);
            while (env.get8(static_cast<uint16_t>(v + n)) != 0 && n < sizeof(interpreter) - 1) {
                interpreter[n] = static_cast<char>(env.get8(static_cast<uint16_t>(v + n)));
                ++n;
            }
            // A path that does not fit is not the interpreter's; run nothing.
            if (env.get8(static_cast<uint16_t>(v + n)) != 0) return none;
            interpreter[n] = 0;
            found = true;
        }
        while (o < environment_limit && env.get8(o) != 0) ++o;
        ++o;
    }
    if (!found) return none;

    // Length byte, " /C ", the command, CR: at most 1 + 126 + 1 bytes. A NUL
    // behind the CR ends the text for the file-name parser.
    uint8_t tail[1 + 4 + command_limit + 1 + 1];
    uint16_t n = 0;
    tail[n++] = static_cast<uint8_t>(command.length + 4);
    tail[n++] = ' ';
    tail[n++] = '/';
    tail[n++] = 'C';
    tail[n++] = ' ';
    for (uint16_t i = 0; i < command.length; ++i) tail[n++] = command.bytes[i];
    tail[n++] = carriage_return;
    tail[n] = 0;

    uint8_t fcb1[fcb_size];
    uint8_t fcb2[fcb_size];
    for (uint16_t i = 0; i < fcb_size; ++i) fcb1[i] = fcb2[i] = 0;
    const char* text = reinterpret_cast<const char*>(tail + 1);
    platform::Result first = m.dos.parse_filename(text, parse_skip_separators, fcb1);
    // The parse results only fill the file control blocks; a bad name
    // leaves them blank, as DOS itself does for its programs.
    (void)m.dos.parse_filename(text + first.value, parse_skip_separators, fcb2);

    platform::ExecParams params;
    params.environment_segment = m.dos.system_area(m.dos.psp_segment()).get16(psp_environment);
    params.command_tail = tail;
    params.fcb1 = fcb1;
    params.fcb2 = fcb2;
    platform::Result started = m.dos.exec(interpreter, params);
    if (started.error != platform::dos_ok) return none;
    return CommandOutcome{true, static_cast<uint8_t>(m.dos.child_return_code())};
}

void end_program(Machine& m) {
    m.dos.exit(0);
    __builtin_trap();  // exit never comes back; should it, stop here rather than run on
}

}  // namespace installer
