// The host PC's machine state, kept in one shared memory image.
//
// How the kit's programs share one PC. The program that creates the PC (the
// installer started from a host shell, `tallyset dos`) makes an anonymous
// memory file (memfd) holding one PcImage and maps it shared. When it starts
// another program of the kit (DOS function 4B00h), the child inherits the
// descriptor, named by the environment variable TALLYSET_PC_FD, and maps the
// same image. Everything a DOS machine keeps once for all its programs lives
// here: video memory, the BIOS data area with the keyboard buffer and the
// cursor positions, DOS's current drive and directories, the break flag and
// the beep counter, and the PC's settings. A drive change made by the
// command interpreter therefore holds for its caller, text printed by a
// child appears on the same screen, and keys the installer leaves in the
// keyboard buffer are read by the next program.
//
// Only the creator draws the screen and reads the terminal (front_end.h);
// the other programs just read and write the image. All of them take the
// image's lock, a process-shared robust mutex, for the BIOS data area and
// for "interrupts disabled", so the front end never sees a half-written
// keyboard buffer. The DOS state is written only by the program that runs
// (one at a time: a parent waits while its child runs), never by the front
// end, so a program reads it without the lock. A program that dies while
// holding the lock does not wedge the machine: the next taker marks the
// mutex consistent and goes on.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <string>

#include "platform/host/dos_state.h"

namespace platform::host::pc {

// Which display adapter the PC has.
enum class Adapter : uint8_t {
    vga,       // colour, answers the EGA information call, 25/43/50 rows
    vga_mono,  // a VGA driving a monochrome display: segment B000h, answers the call
    cga,       // colour, does not answer the call (a "slow" adapter), 25 rows
    mda,       // monochrome display adapter: segment B000h, no answer, 25 rows
};

struct PcSettings {
    Adapter adapter;
    uint8_t rows;             // 25, 43 or 50
    uint8_t bright_background;  // 1: attribute bit 7 selects a bright background, 0: blink
};

// Settings from the environment: TALLYSET_PC_ADAPTER (vga, mono, cga, mda),
// TALLYSET_PC_ROWS (25, 43, 50), TALLYSET_PC_BLINK (blink, bright). An
// unknown value leaves the default and is reported in *problem.
PcSettings settings_from_environment(std::string* problem);

bool is_monochrome(Adapter a);
bool answers_ega_call(Adapter a);

// Physical addresses of the machine memory the image holds.
inline constexpr uint32_t bda_base = 0x00400;      // segment 0040h, 64 KiB reach
inline constexpr uint32_t bda_bytes = 0x10000;
inline constexpr uint32_t video_base = 0xB0000;    // B000:0000 .. CFFF:FFFF
inline constexpr uint32_t video_bytes = 0x20000;   // so any offset of B000h..BFFFh stays inside

// Offsets in the BIOS data area (segment 0040h).
enum BdaOffset : uint16_t {
    bda_equipment = 0x10,
    bda_memory_kb = 0x13,
    bda_shift_flags = 0x17,
    bda_kbd_head = 0x1A,
    bda_kbd_tail = 0x1C,
    bda_kbd_buffer = 0x1E,  // 16 words, up to 003Dh
    bda_video_mode = 0x49,
    bda_columns = 0x4A,       // word
    bda_page_size = 0x4C,     // word, bytes
    bda_page_start = 0x4E,    // word, offset of the active page
    bda_cursor_pos = 0x50,    // 8 words: column low, row high
    bda_cursor_shape = 0x60,  // word: end line low, start line high
    bda_active_page = 0x62,
    bda_crt_port = 0x63,      // word: 3D4h colour, 3B4h monochrome
    bda_break_flag = 0x71,    // bit 7 set by CTRL-BREAK
    bda_kbd_start = 0x80,     // word: 001Eh
    bda_kbd_end = 0x82,       // word: 003Eh
    bda_rows_minus_1 = 0x84,
    bda_char_height = 0x85,   // word
    bda_ega_misc = 0x87,
    bda_ega_switches = 0x88,
};

inline constexpr uint16_t kbd_buffer_end = 0x3E;

struct PcImage {
    static constexpr uint32_t magic_value = 0x54504331;  // "TPC1"
    uint32_t magic;
    uint32_t image_size;
    PcSettings settings;
    uint8_t headless;       // 1: keys come from standard input, nothing is drawn
    uint8_t input_ended;    // headless: standard input is used up
    uint8_t break_pending;  // CTRL-BREAK seen, not yet acted on
    uint8_t reserved;
    int32_t creator_pid;
    uint32_t beeps;
    uint32_t port_reads;    // drives the retrace bits of the status port
    // CTRL-F4 presses that no program has taken into the DOS state yet
    // (PcConsole::change_disks).
    uint32_t disk_changes_waiting;
    pthread_mutex_t lock;
    pthread_cond_t key_arrived;
    DosState dos;
    uint8_t bda[bda_bytes];
    uint8_t video[video_bytes];
};

// Lays out a fresh machine in *image (which must be zeroed shared memory):
// blank screen of attribute 7, cursor at the top left, empty keyboard
// buffer, the BIOS data area of the adapter the settings name.
void init_image(PcImage* image, const PcSettings& settings, bool headless);

// An image mapped into this process.
struct MappedImage {
    PcImage* image = nullptr;
    int fd = -1;  // the memory file; -1 for an image that lives only in this process
};

// Makes a new image in a memory file (close-on-exec; exec clears it for the
// child). Gives image null on failure.
MappedImage create_shared_image();
// Maps the image named by TALLYSET_PC_FD, if that names a valid one.
MappedImage attach_inherited_image();
// An image in private memory, for tests and for a PC nobody else joins.
MappedImage create_private_image();
void unmap_image(MappedImage& mapped);

inline constexpr const char* pc_fd_variable = "TALLYSET_PC_FD";

// Locks the image (robust: a lock left by a dead program is taken over).
void lock_image(PcImage* image);
void unlock_image(PcImage* image);

// Holds the image's lock for its lifetime.
class ImageLock {
public:
    explicit ImageLock(PcImage* image) : image_(image) { lock_image(image_); }
    ~ImageLock() { unlock_image(image_); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    PcImage* image_;
};
// Waits for a key push or the timeout; the lock must be held.
void wait_for_key_push(PcImage* image, int milliseconds);
void signal_key_push(PcImage* image);

}  // namespace platform::host::pc
