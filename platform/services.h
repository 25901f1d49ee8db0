// The one interface through which the kit's programs reach the machine: the
// DOS calls (interrupt 21h), the PC video BIOS (interrupt 10h), the critical
// error vector (interrupt 24h), I/O ports and the interrupt flag.
//
// Each call is named for the DOS or BIOS function it stands for. Calls that
// can fail give a DOS error code (0 = success) beside their result; the caller
// decides what a failure means. The caller owns every buffer. Paths are
// NUL-terminated DOS paths ("C:\DIR\FILE.EXT", "/" accepted as "\").
//
// Implementations: platform/host (DOS over host folders, a text-mode PC) and
// the fakes of the tests. The core holds the interface by reference only and
// never destroys it, hence the protected non-virtual destructor.
#pragma once

#include <stdint.h>

#include "platform/dos_error.h"
#include "platform/far.h"

namespace platform {

struct [[nodiscard]] Result {
    uint16_t value;
    uint16_t error;  // DosError; 0 = success
};

struct [[nodiscard]] Result32 {
    uint32_t value;
    uint16_t error;
};

struct DosVersion {
    uint8_t major;
    uint8_t minor;
};

// Function 06h with DL = FFh: no wait, no echo.
struct DirectKey {
    bool available;
    uint8_t ch;  // 0 for an extended key: the next call gives its scan code
};

struct [[nodiscard]] FileTime {
    uint16_t date;
    uint16_t time;
    uint16_t error;
};

// Function 36h. sectors_per_cluster is 0xFFFF for an invalid drive (and after
// a critical error answered with Ignore or Fail).
struct DiskFree {
    uint16_t sectors_per_cluster;
    uint16_t free_clusters;
    uint16_t bytes_per_sector;
    uint16_t total_clusters;
};

// Interrupt 10h, AH = 0Fh.
struct VideoMode {
    uint8_t mode;
    uint8_t columns;
    uint8_t page;
};

// Parameter block of function 4B00h; the three buffers are the caller's
// near data.
struct ExecParams {
    uint16_t environment_segment;  // 0: a copy of the caller's environment
    const uint8_t* command_tail;   // length byte, text, CR
    const uint8_t* fcb1;
    const uint8_t* fcb2;
};

// Critical error (interrupt 24h) answers.
enum CriticalAction : uint8_t {
    critical_ignore = 0,
    critical_retry = 1,
    critical_abort = 2,
    critical_fail = 3,
};

// A critical-error handler: given the drive (0 = A:) and the DOS error code of
// the failed device operation, gives the action. Null means the system's own
// handler, which asks "Abort, Retry, Ignore, Fail?".
using CriticalErrorHandler = CriticalAction (*)(uint8_t drive, uint16_t error);

// Function 42h origins.
enum SeekOrigin : uint8_t { seek_set = 0, seek_cur = 1, seek_end = 2 };

// Attribute bits (function 3Ch, 4Eh and the found-file record).
enum FileAttribute : uint8_t {
    attr_read_only = 0x01,
    attr_hidden = 0x02,
    attr_system = 0x04,
    attr_volume = 0x08,
    attr_directory = 0x10,
    attr_archive = 0x20,
};

// Layout of the found-file record that function 4Eh writes into the DTA.
enum DtaOffset : uint8_t {
    dta_attribute = 21,
    dta_time = 22,
    dta_date = 24,
    dta_size = 26,
    dta_name = 30,  // 13 bytes, NUL-terminated
    dta_record_size = 43,
};

class Services {
public:
    // ---- DOS console -------------------------------------------------------
    virtual void console_out(uint8_t ch) = 0;                     // 02h
    virtual uint8_t console_in_echo() = 0;                        // 01h
    virtual DirectKey direct_console_in() = 0;                    // 06h, DL = FFh
    // 0Ah: buffer[0] = size (including the CR), buffer[1] receives the count
    // of characters typed, buffer[2..] the characters and the CR.
    virtual void buffered_input(uint8_t* buffer) = 0;

    // ---- process -----------------------------------------------------------
    virtual DosVersion dos_version() = 0;                          // 30h
    virtual uint16_t psp_segment() = 0;                            // 62h
    // The system area at seg:0000, valid for 64 KiB: the PSP, the
    // environment, the BIOS data area at 0040h, video memory at B000h/B800h.
    virtual SystemArea system_area(uint16_t seg) = 0;
    // 48h. On success value = segment; on error 8, value = largest free
    // block in paragraphs.
    virtual Result allocate_memory(uint16_t paragraphs) = 0;
    // A block that allocate_memory gave, as the block of one kind. There is
    // one block of each kind at a time: a later call for a kind replaces the
    // earlier. state_block gives null when the block cannot be reached as
    // the state block (on DOS: not inside the program's own segment).
    virtual StateBlock state_block(uint16_t seg, uint16_t paragraphs) = 0;
    virtual InputBlock input_block(uint16_t seg) = 0;
    virtual OutputBlock output_block(uint16_t seg) = 0;
    virtual uint16_t resize_memory(uint16_t seg, uint16_t paragraphs) = 0;  // 4Ah
    virtual Result exec(const char* path, const ExecParams& params) = 0;    // 4B00h
    virtual uint16_t child_return_code() = 0;                      // 4Dh
    [[noreturn]] virtual void exit(uint8_t code) = 0;              // 4Ch
    // 29h: parses a file name from text into the FCB (near data); value =
    // bytes of text consumed, error = AL (0 no wildcards, 1 wildcards, FFh
    // bad drive).
    virtual Result parse_filename(const char* text, uint8_t mode, uint8_t* fcb) = 0;
    virtual CriticalErrorHandler critical_error_handler() = 0;     // 35h for 24h
    virtual void set_critical_error_handler(CriticalErrorHandler handler) = 0;  // 25h

    // ---- files and directories ---------------------------------------------
    virtual Result create_file(const char* path, uint16_t attributes) = 0;  // 3Ch
    virtual Result open_file(const char* path, uint8_t mode) = 0;            // 3Dh
    virtual uint16_t close_file(uint16_t handle) = 0;                         // 3Eh
    // The buffer is near data or a block (near_buffer, block_buffer).
    virtual Result read_file(uint16_t handle, DosBuffer buffer, uint16_t count) = 0;   // 3Fh
    virtual Result write_file(uint16_t handle, DosBuffer buffer, uint16_t count) = 0;  // 40h
    virtual uint16_t delete_file(const char* path) = 0;                       // 41h
    virtual Result32 seek_file(uint16_t handle, int32_t offset, SeekOrigin origin) = 0;  // 42h
    virtual FileTime get_file_time(uint16_t handle) = 0;                      // 5700h
    virtual uint16_t set_file_time(uint16_t handle, uint16_t date, uint16_t time) = 0;  // 5701h
    virtual DosBuffer get_dta() = 0;                                          // 2Fh
    virtual void set_dta(DosBuffer dta) = 0;                                  // 1Ah
    virtual uint16_t find_first(const char* path, uint16_t attributes) = 0;   // 4Eh
    virtual uint16_t make_directory(const char* path) = 0;                    // 39h
    virtual uint16_t change_directory(const char* path) = 0;                  // 3Bh
    virtual DiskFree disk_free_space(uint8_t drive) = 0;                      // 36h (0 = current)

    // ---- file services of the platform itself ------------------------------
    // Neither is one DOS function; each says how the platform serves it.
    //
    // Whether path names the very file that is open on handle, and not merely
    // one of the same name, size and time: two drive letters over one folder,
    // links and a folder reached twice all lead to the same file. value 1 or
    // 0 (0 also for a path that names nothing or a device); error: 6 for a
    // bad handle, or that of taking the path apart (3, 15). The host compares
    // device and inode; DOS, the canonical names of the two paths (function
    // 60h, DOS 3 and later), and it gives 1 for a handle whose name it does
    // not know, the caller's safe side.
    virtual Result same_file(uint16_t handle, const char* path) = 0;
    // The file the program is writing, which must not outlive a break half
    // written: when the program ends while one is set (a break, Abort at a
    // critical error; on the host also the signals that end a process), it
    // is closed and deleted first. A null path clears it; the
    // path must stay valid while it is set. On DOS, handlers of the
    // platform's own are in place while a file is set: at a break (int 23h)
    // one deletes it; at a critical error (int 24h) one passes the question
    // on and turns Abort into a failure of the call (from DOS 3 on), after
    // which the file is deleted and the program ends with exit code 254, as
    // on the host (platform/dos/interrupts.S).
    virtual void set_unfinished_file(uint16_t handle, const char* path) = 0;

    // ---- PC video BIOS (interrupt 10h) -------------------------------------
    virtual VideoMode video_mode() = 0;                                       // AH = 0Fh
    virtual void set_cursor(uint8_t page, uint8_t row, uint8_t column) = 0;   // AH = 02h, 0-based
    // AH = 06h: scroll the window up by lines (0 = clear it), filling with attribute.
    virtual void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right) = 0;
    virtual void teletype(uint8_t ch, uint8_t page) = 0;                      // AH = 0Eh
    // AH = 12h with the given BL; gives BL as the BIOS leaves it (unchanged
    // when no EGA or later adapter answers).
    virtual uint8_t ega_information(uint8_t bl) = 0;

    // ---- hardware ----------------------------------------------------------
    virtual uint8_t in_port(uint16_t port) = 0;
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;

protected:
    ~Services() = default;
};

}  // namespace platform
