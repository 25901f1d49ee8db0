// SVCPROBE.COM: the DOS services of platform/dos driven one call at a time,
// for the calls the kit's programs cannot be made to exercise on their own
// in DOSBox. The command tail names the action:
//   S   same_file: opens C:\SAME\A.TXT for reading, then asks same_file about
//       a list of paths and prints one line per path: the path, value, error.
//   B   creates C:\BREAK.TMP, writes to it, marks it unfinished and waits for
//       a key (console input with echo), where a break ends the program.
//   F   the same, but the file is finished (the mark cleared) before the wait.
//   L   sets DOS's allocation strategy to last fit (function 5801h, BX = 2),
//       which stays for the programs run after it: their blocks come from
//       the top of memory.
//   Qxy a critical error while a file is unfinished, which DOSBox cannot
//       raise itself: installs a handler that answers x (A, R, I or F) in the
//       place of the system's question, creates C:\ABORT.TMP, writes to it,
//       marks it unfinished, then calls the critical-error vector as DOS
//       would for a failed write to drive C: in area y (D = the data area,
//       S = a system area, the FAT), prints "answer N" (what the vector gave
//       back) with a DOS call of its own, makes a call through the services
//       (where the call that met the error would return), prints "went on"
//       and ends with 0.
//   Pxy the same, but the file is finished (the mark cleared) before the
//       critical error.
#include "platform/dos/dos_services.h"

namespace {

using platform::dos::DosServices;

void print(DosServices& dos, const char* text) {
    while (*text) dos.console_out(static_cast<uint8_t>(*text++));
}

void print_number(DosServices& dos, uint16_t n) {
    char digits[6];
    uint16_t i = 0;
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n = static_cast<uint16_t>(n / 10);
    } while (n != 0);
    while (i > 0) dos.console_out(static_cast<uint8_t>(digits[--i]));
}

void same_files(DosServices& dos) {
    const platform::Result opened = dos.open_file("C:\\SAME\\A.TXT", 0);
    if (opened.error) {
        print(dos, "open failed\r\n");
        return;
    }
    static constexpr const char* paths[] = {
        "C:\\SAME\\A.TXT", "c:\\same\\a.txt", "C:\\SAME\\..\\SAME\\A.TXT", "C:SAME\\A.TXT",
        "C:\\SAME\\B.TXT", "C:\\A.TXT",
    };
    for (const char* path : paths) {
        const platform::Result r = dos.same_file(opened.value, path);
        print(dos, path);
        print(dos, " ");
        print_number(dos, r.value);
        print(dos, " ");
        print_number(dos, r.error);
        print(dos, "\r\n");
    }
    // A handle whose file was not opened for reading last.
    const platform::Result other = dos.open_file("C:\\SAME\\B.TXT", 0);
    const platform::Result r = dos.same_file(opened.value, "C:\\SAME\\B.TXT");
    print(dos, "older handle ");
    print_number(dos, r.value);
    print(dos, "\r\n");
    (void)dos.close_file(other.value);
    (void)dos.close_file(opened.value);
}

// Creates the file at path, writes "half" to it and marks it unfinished;
// with finish, clears the mark again. Gives false (and says so) when the
// file cannot be made.
bool half_written(DosServices& dos, const char* path, bool finish) {
    const platform::Result created = dos.create_file(path, 0);
    if (created.error) {
        print(dos, "create failed\r\n");
        return false;
    }
    uint8_t bytes[] = {'h', 'a', 'l', 'f'};
    (void)dos.write_file(created.value, platform::near_buffer(bytes), sizeof bytes);
    dos.set_unfinished_file(created.value, path);
    if (finish) dos.set_unfinished_file(created.value, nullptr);
    return true;
}

void unfinished(DosServices& dos, bool finish) {
    static constexpr char path[] = "C:\\BREAK.TMP";
    if (!half_written(dos, path, finish)) return;
    print(dos, "waiting\r\n");
    (void)dos.console_in_echo();
    print(dos, "went on\r\n");
}

constinit platform::CriticalAction scripted_answer = platform::critical_fail;

platform::CriticalAction scripted(uint8_t, uint16_t) { return scripted_answer; }

void critical_error(DosServices& dos, uint8_t answer, uint8_t area, bool finish) {
    switch (answer) {
        case 'A': scripted_answer = platform::critical_abort; break;
        case 'R': scripted_answer = platform::critical_retry; break;
        case 'I': scripted_answer = platform::critical_ignore; break;
        default: scripted_answer = platform::critical_fail; break;
    }
    dos.set_critical_error_handler(scripted);
    static constexpr char path[] = "C:\\ABORT.TMP";
    if (!half_written(dos, path, finish)) return;
    // AH: a disk, a write, Fail, Retry and Ignore allowed, and the area
    // (bits 1-2); AL: drive C:; DI: 2, drive not ready.
    const uint16_t ah = static_cast<uint16_t>(0x38 | 0x01 | (area == 'D' ? 0x06 : 0x02));
    uint16_t ax = static_cast<uint16_t>(ah << 8 | 2);
    asm volatile("int $0x24" : "+a"(ax) : "D"(2) : "memory", "cc");
    char line[] = "answer ?\r\n";
    line[7] = static_cast<char>('0' + (ax & 0xFF));
    for (const char* c = line; *c; ++c)
        asm volatile("int $0x21" : : "a"(0x0200), "d"(static_cast<uint16_t>(*c)) : "memory", "cc");
    (void)dos.dos_version();  // a call through the services, as the one that met the error
    print(dos, "went on\r\n");
}

}  // namespace

extern "C" [[noreturn]] void dos_program() {
    DosServices dos;
    const platform::SystemArea psp = dos.system_area(dos.psp_segment());
    uint16_t at = 0x81;
    while (psp.get8(at) == ' ') ++at;
    const uint8_t action = psp.get8(at);
    if (action == 'S') same_files(dos);
    if (action == 'B') unfinished(dos, false);
    if (action == 'F') unfinished(dos, true);
    if (action == 'L') asm volatile("int $0x21" : : "a"(0x5801), "b"(2) : "memory", "cc");
    if (action == 'Q' || action == 'P')
        critical_error(dos, psp.get8(static_cast<uint16_t>(at + 1)), psp.get8(static_cast<uint16_t>(at + 2)),
                       action == 'P');
    dos.exit(0);
}
