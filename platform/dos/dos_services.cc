#include "platform/dos/dos_services.h"

// A far pointer as DOS keeps interrupt vectors: offset, then segment.
struct Vector {
    uint16_t offset;
    uint16_t segment;
};

extern "C" {
uint16_t dos_exec(const char* path, const void* parameter_block);
void critical_error_entry();
void break_entry();
void abort_guard_entry();
[[noreturn]] void end_unfinished(uint8_t code);
extern volatile uint8_t critical_error_seen;
extern platform::CriticalErrorHandler critical_error_call;
extern uint16_t unfinished_handle;
extern uint16_t unfinished_path;  // a near offset
extern Vector guarded_critical_vector;
extern uint8_t guarded_dos_major;
extern volatile uint8_t abort_answered;   // Abort turned into a failure (interrupts.S)
}

namespace platform::dos {
namespace {

constexpr uint8_t break_vector = 0x23;
constexpr uint8_t critical_error_vector = 0x24;
// The exit code of a program that Abort at a critical error ends while a
// file is unfinished: the host's (exit_code_critical_abort).
constexpr uint8_t exit_code_critical_abort = 254;

// The critical-error vector that was in place before ours, put back when the
// program asks for the system's handler again.
constinit Vector system_critical_vector{};
constinit bool own_critical_handler = false;
constinit Vector system_break_vector{};
constinit bool own_unfinished_handlers = false;   // int 23h and int 24h, while a file is unfinished

// The file opened for reading last, by the canonical name DOS 3 gives it
// (function 60h), for same_file; none before DOS 3.
constexpr uint16_t no_handle = 0xFFFF;
constexpr uint16_t truename_size = 128;
constinit uint16_t known_handle = no_handle;
constinit char known_truename[truename_size] = {};

uint16_t near_offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// A DOS call that takes only registers: gives AX, and CF in *failed.
struct Call {
    uint16_t ax;
    bool failed;
};

// After a call that may have met a critical error: Abort answered while a
// file was unfinished failed the call instead (interrupts.S); now the file
// goes and the program ends, before anything else is said or done.
void after_call() {
    if (abort_answered) end_unfinished(exit_code_critical_abort);
}

Call int21(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Call c;
    asm volatile("int $0x21" : "=a"(c.ax), "=@ccc"(c.failed), "+b"(bx), "+c"(cx), "+d"(dx) : "a"(ax) : "memory");
    after_call();
    return c;
}

Result result_of(Call c) { return c.failed ? Result{0, c.ax} : Result{c.ax, dos_ok}; }
uint16_t error_of(Call c) { return c.failed ? c.ax : uint16_t{dos_ok}; }

// Interrupt 10h with BP saved around it.
struct Video {
    uint16_t ax, bx, cx, dx;
};

Video int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Video v{ax, bx, cx, dx};
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(v.ax), "+b"(v.bx), "+c"(v.cx), "+d"(v.dx)
                 :
                 : "esi", "edi", "memory", "cc");
    return v;
}

// A file call on a buffer in any segment: DS is the buffer's for the call.
Call int21_buffer(uint16_t ax, uint16_t bx, uint16_t cx, DosBuffer buffer) {
    Call c;
    asm volatile("push %%ds\n\tmov %w[seg], %%ds\n\tint $0x21\n\tpop %%ds"
                 : "=a"(c.ax), "=@ccc"(c.failed), "+b"(bx), "+c"(cx)
                 : "a"(ax), "d"(buffer.off), [seg] "S"(buffer.seg)
                 : "memory");
    after_call();
    return c;
}

// 35h: ES:BX = the vector in place.
Vector get_vector(uint8_t n) {
    Vector v;
    asm volatile("push %%es\n\tint $0x21\n\tmov %%es, %w1\n\tpop %%es"
                 : "=b"(v.offset), "=S"(v.segment)
                 : "a"(0x3500 | n)
                 : "memory");
    return v;
}

// 25h: DS:DX = the new vector.
void set_vector(uint8_t n, Vector v) {
    asm volatile("push %%ds\n\tmov %w[seg], %%ds\n\tint $0x21\n\tpop %%ds"
                 :
                 : "a"(0x2500 | n), "d"(v.offset), [seg] "S"(v.segment)
                 : "memory");
}

Vector own_entry(void (*entry)()) {
    return Vector{near_offset(reinterpret_cast<const void*>(entry)), data_segment()};
}

// 60h: the canonical form of path (drive, full directory, upper case, SUBST
// and JOIN resolved) into out, 128 bytes.
uint16_t truename(const char* path, char* out) {
    Call c;
    asm volatile("int $0x21"
                 : "=a"(c.ax), "=@ccc"(c.failed)
                 : "a"(0x6000), "S"(path), "D"(out)
                 : "memory");
    return error_of(c);
}

}  // namespace

void DosServices::console_out(uint8_t ch) { (void)int21(0x0200, 0, 0, ch); }

uint8_t DosServices::console_in_echo() { return static_cast<uint8_t>(int21(0x0100).ax); }

DirectKey DosServices::direct_console_in() {
    uint16_t ax = 0x0600;
    bool none;
    asm volatile("int $0x21" : "+a"(ax), "=@ccz"(none) : "d"(0xFF) : "memory");
    return DirectKey{!none, static_cast<uint8_t>(ax)};
}

void DosServices::buffered_input(uint8_t* buffer) { (void)int21(0x0A00, 0, 0, near_offset(buffer)); }

DosVersion DosServices::dos_version() {
    uint16_t ax = int21(0x3000).ax;
    return DosVersion{static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8)};
}

uint16_t DosServices::psp_segment() { return data_segment(); }

SystemArea DosServices::system_area(uint16_t seg) { return SystemArea(seg); }

Result DosServices::allocate_memory(uint16_t paragraphs) {
    Call c;
    uint16_t bx = paragraphs;
    asm volatile("int $0x21" : "=a"(c.ax), "=@ccc"(c.failed), "+b"(bx) : "a"(0x4800) : "memory");
    // On error 8, BX holds the largest free block.
    if (c.failed) return Result{c.ax == dos_insufficient_memory ? bx : uint16_t{0}, c.ax};
    return Result{c.ax, dos_ok};
}

// The state block is near: an offset in the program's segment, which the
// block must lie in whole.
StateBlock DosServices::state_block(uint16_t seg, uint16_t paragraphs) {
    const uint16_t ds = data_segment();
    if (seg <= ds) return nullptr;
    const uint32_t start = static_cast<uint32_t>(seg - ds) * 16;
    if (start + static_cast<uint32_t>(paragraphs) * 16 > 0x10000) return nullptr;
    return reinterpret_cast<StateBlock>(static_cast<uintptr_t>(start));
}

// The input block is FS:0000 and the output block GS:0000 from here on.
InputBlock DosServices::input_block(uint16_t seg) {
    asm volatile("mov %w0, %%fs" : : "r"(seg) : "memory");
    return reinterpret_cast<InputBlock>(uintptr_t{0});
}

OutputBlock DosServices::output_block(uint16_t seg) {
    asm volatile("mov %w0, %%gs" : : "r"(seg) : "memory");
    return reinterpret_cast<OutputBlock>(uintptr_t{0});
}

uint16_t DosServices::resize_memory(uint16_t seg, uint16_t paragraphs) {
    Call c;
    asm volatile("push %%es\n\tmov %w[seg], %%es\n\tint $0x21\n\tpop %%es"
                 : "=a"(c.ax), "=@ccc"(c.failed), "+b"(paragraphs)
                 : "a"(0x4A00), [seg] "S"(seg)
                 : "memory");
    return error_of(c);
}

Result DosServices::exec(const char* path, const ExecParams& params) {
    // The parameter block of 4B00h: environment, then three far pointers,
    // here to the caller's near data.
    const uint16_t ds = data_segment();
    uint16_t block[7] = {params.environment_segment,
                         near_offset(params.command_tail), ds,
                         near_offset(params.fcb1), ds,
                         near_offset(params.fcb2), ds};
    uint16_t error = dos_exec(path, block);
    return Result{0, error};
}

uint16_t DosServices::child_return_code() { return int21(0x4D00).ax; }

void DosServices::exit(uint8_t code) {
    (void)int21(static_cast<uint16_t>(0x4C00 | code));
    __builtin_unreachable();
}

Result DosServices::parse_filename(const char* text, uint8_t mode, uint8_t* fcb) {
    // DS:SI the text, ES:DI the FCB: both near, and ES = DS.
    uint16_t ax = static_cast<uint16_t>(0x2900 | mode);
    uint32_t si = near_offset(text);
    asm volatile("int $0x21"
                 : "+a"(ax), "+S"(si)
                 : "D"(static_cast<uint32_t>(near_offset(fcb)))
                 : "memory", "cc");
    return Result{static_cast<uint16_t>(si - near_offset(text)), static_cast<uint8_t>(ax)};
}

CriticalErrorHandler DosServices::critical_error_handler() {
    return own_critical_handler ? critical_error_call : nullptr;
}

void DosServices::set_critical_error_handler(CriticalErrorHandler handler) {
    if (handler == nullptr) {
        if (own_critical_handler) set_vector(critical_error_vector, system_critical_vector);
        own_critical_handler = false;
        return;
    }
    critical_error_call = handler;
    if (own_critical_handler) return;
    system_critical_vector = get_vector(critical_error_vector);
    set_vector(critical_error_vector, own_entry(critical_error_entry));
    own_critical_handler = true;
}

Result DosServices::create_file(const char* path, uint16_t attributes) {
    return result_of(int21(0x3C00, 0, attributes, near_offset(path)));
}

Result DosServices::open_file(const char* path, uint8_t mode) {
    Result r = result_of(int21(static_cast<uint16_t>(0x3D00 | mode), 0, 0, near_offset(path)));
    constexpr uint8_t access_bits = 7;  // 0: read only
    if (r.error == dos_ok && (mode & access_bits) == 0 && dos_version().major >= 3)
        known_handle = truename(path, known_truename) == dos_ok ? r.value : no_handle;
    return r;
}

uint16_t DosServices::close_file(uint16_t handle) {
    if (handle == known_handle) known_handle = no_handle;
    return error_of(int21(0x3E00, handle));
}

Result DosServices::read_file(uint16_t handle, DosBuffer buffer, uint16_t count) {
    return result_of(int21_buffer(0x3F00, handle, count, buffer));
}

Result DosServices::write_file(uint16_t handle, DosBuffer buffer, uint16_t count) {
    return result_of(int21_buffer(0x4000, handle, count, buffer));
}

uint16_t DosServices::delete_file(const char* path) { return error_of(int21(0x4100, 0, 0, near_offset(path))); }

Result32 DosServices::seek_file(uint16_t handle, int32_t offset, SeekOrigin origin) {
    Call c;
    uint16_t cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    uint16_t dx = static_cast<uint16_t>(offset);
    asm volatile("int $0x21"
                 : "=a"(c.ax), "=@ccc"(c.failed), "+d"(dx)
                 : "a"(0x4200 | origin), "b"(handle), "c"(cx)
                 : "memory");
    if (c.failed) return Result32{0, c.ax};
    return Result32{static_cast<uint32_t>(dx) << 16 | c.ax, dos_ok};
}

FileTime DosServices::get_file_time(uint16_t handle) {
    Call c;
    uint16_t time, date;
    asm volatile("int $0x21"
                 : "=a"(c.ax), "=@ccc"(c.failed), "=c"(time), "=d"(date)
                 : "a"(0x5700), "b"(handle)
                 : "memory");
    if (c.failed) return FileTime{0, 0, c.ax};
    return FileTime{date, time, dos_ok};
}

uint16_t DosServices::set_file_time(uint16_t handle, uint16_t date, uint16_t time) {
    return error_of(int21(0x5701, handle, time, date));
}

DosBuffer DosServices::get_dta() {
    uint16_t bx, es;
    asm volatile("push %%es\n\tint $0x21\n\tmov %%es, %w1\n\tpop %%es"
                 : "=b"(bx), "=S"(es)
                 : "a"(0x2F00)
                 : "memory");
    return DosBuffer{bx, es};
}

void DosServices::set_dta(DosBuffer dta) { (void)int21_buffer(0x1A00, 0, 0, dta); }

uint16_t DosServices::find_first(const char* path, uint16_t attributes) {
    return error_of(int21(0x4E00, 0, attributes, near_offset(path)));
}

uint16_t DosServices::make_directory(const char* path) { return error_of(int21(0x3900, 0, 0, near_offset(path))); }

uint16_t DosServices::change_directory(const char* path) {
    return error_of(int21(0x3B00, 0, 0, near_offset(path)));
}

DiskFree DosServices::disk_free_space(uint8_t drive) {
    uint16_t ax = 0x3600, bx, cx, dx = drive;
    critical_error_seen = 0;
    asm volatile("int $0x21" : "+a"(ax), "=b"(bx), "=c"(cx), "+d"(dx) : : "memory", "cc");
    // A critical error answered with Ignore leaves the registers as DOS
    // happened to have them; it counts as an invalid drive.
    if (critical_error_seen) ax = 0xFFFF;
    return DiskFree{ax, bx, cx, dx};
}

// DOS keeps no file identity a program can ask for; two paths that lead to
// one file have one canonical name. A handle whose name is not known (not
// the file opened for reading last, or DOS 2) counts as the same file: the
// caller then stays on the safe side.
Result DosServices::same_file(uint16_t handle, const char* path) {
    if (handle != known_handle) return Result{1, dos_ok};
    char name[truename_size];
    const uint16_t error = truename(path, name);
    if (error != dos_ok) return Result{0, error};
    uint16_t i = 0;
    while (name[i] == known_truename[i] && name[i] != 0) ++i;
    return Result{name[i] == known_truename[i] ? uint16_t{1} : uint16_t{0}, dos_ok};
}

// Our break handler and our guard of the critical-error question
// (interrupts.S) are in place only while a file is set; DOS puts the
// program's original vectors back when it ends. The guard passes the
// question to the handler that was there when the file was set.
void DosServices::set_unfinished_file(uint16_t handle, const char* path) {
    if (path == nullptr) {
        if (own_unfinished_handlers) {
            set_vector(break_vector, system_break_vector);
            set_vector(critical_error_vector, guarded_critical_vector);
        }
        own_unfinished_handlers = false;
        return;
    }
    unfinished_handle = handle;
    unfinished_path = near_offset(path);
    if (own_unfinished_handlers) return;
    system_break_vector = get_vector(break_vector);
    set_vector(break_vector, own_entry(break_entry));
    guarded_dos_major = dos_version().major;
    guarded_critical_vector = get_vector(critical_error_vector);
    set_vector(critical_error_vector, own_entry(abort_guard_entry));
    own_unfinished_handlers = true;
}

VideoMode DosServices::video_mode() {
    Video v = int10(0x0F00);
    return VideoMode{static_cast<uint8_t>(v.ax), static_cast<uint8_t>(v.ax >> 8), static_cast<uint8_t>(v.bx >> 8)};
}

void DosServices::set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    (void)int10(0x0200, static_cast<uint16_t>(page << 8), 0, static_cast<uint16_t>(row << 8 | column));
}

void DosServices::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                            uint8_t right) {
    (void)int10(static_cast<uint16_t>(0x0600 | lines), static_cast<uint16_t>(attribute << 8),
                static_cast<uint16_t>(top << 8 | left), static_cast<uint16_t>(bottom << 8 | right));
}

void DosServices::teletype(uint8_t ch, uint8_t page) {
    (void)int10(static_cast<uint16_t>(0x0E00 | ch), static_cast<uint16_t>(page << 8));
}

uint8_t DosServices::ega_information(uint8_t bl) { return static_cast<uint8_t>(int10(0x1200, bl).bx); }

uint8_t DosServices::in_port(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "d"(port));
    return v;
}

void DosServices::disable_interrupts() { asm volatile("cli" ::: "memory"); }

void DosServices::enable_interrupts() { asm volatile("sti" ::: "memory"); }

}  // namespace platform::dos
