// Creating, joining and locking the shared machine image (see pc_image.h).
#include "platform/host/pc/pc_image.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/far.h"

namespace platform::host::pc {

namespace {

void put16(uint8_t* p, uint16_t off, uint16_t v) { platform::SystemArea{p}.put16(off, v); }

// Matches exact lower-case names; "mono" and "vga-mono" mean the same. An unknown name leaves *out
// untouched, so the caller's default stands.
bool parse_adapter(const std::string& s, Adapter* out) {
    if (s == "vga") *out = Adapter::vga;
    else if (s == "mono" || s == "vga-mono") *out = Adapter::vga_mono;
    else if (s == "cga") *out = Adapter::cga;
    else if (s == "mda") *out = Adapter::mda;
    else return false;
    return true;
}

// Runs once, when an image is created. A program that attaches must not repeat it, since others
// may already hold or wait on these objects.
void init_sync(PcImage* image, bool shared) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    if (shared) pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    // With a robust mutex, the next locker gets EOWNERDEAD when the holder has died, instead of
    // blocking for good.
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&image->lock, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    if (shared) pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    // Must be the clock wait_for_key_push reads for its deadline. On this one, setting the system
    // time neither stretches nor cuts a wait.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&image->key_arrived, &ca);
    pthread_condattr_destroy(&ca);
}

// On failure the result is empty and fd stays open, still the caller's to close.
MappedImage map_fd(int fd) {
    void* p = mmap(nullptr, sizeof(PcImage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return {};
    return MappedImage{static_cast<PcImage*>(p), fd};
}

}  // namespace

bool is_monochrome(Adapter a) { return a == Adapter::vga_mono || a == Adapter::mda; }
bool answers_ega_call(Adapter a) { return a == Adapter::vga || a == Adapter::vga_mono; }

// Unset or empty variables keep the defaults: colour VGA, 25 rows, blink. Messages are appended,
// so several can pile up; problem may be null.
PcSettings settings_from_environment(std::string* problem) {
    PcSettings s{Adapter::vga, 25, 0};
    if (const char* v = std::getenv("TALLYSET_PC_ADAPTER"); v && *v) {
        if (!parse_adapter(v, &s.adapter) && problem)
            *problem += std::string("TALLYSET_PC_ADAPTER: unknown adapter '") + v +
                        "' (vga, mono, cga, mda)\n";
    }
    if (const char* v = std::getenv("TALLYSET_PC_ROWS"); v && *v) {
        std::string r = v;
        if (r == "25" || r == "43" || r == "50") s.rows = static_cast<uint8_t>(std::atoi(v));
        else if (problem) *problem += "TALLYSET_PC_ROWS: rows must be 25, 43 or 50\n";
    }
    // Needs both values parsed first: "cga" with "50" ends as 25 rows and a message.
    if (!answers_ega_call(s.adapter) && s.rows != 25) {
        if (problem) *problem += "TALLYSET_PC_ROWS: a CGA or MDA shows 25 rows only\n";
        s.rows = 25;
    }
    if (const char* v = std::getenv("TALLYSET_PC_BLINK"); v && *v) {
        std::string b = v;
        if (b == "bright") s.bright_background = 1;
        else if (b == "blink") s.bright_background = 0;
        else if (problem) *problem += "TALLYSET_PC_BLINK: blink or bright\n";
    }
    return s;
}

// Leaves the mutex and condition alone, as well as fields such as the cursor positions and break
// flag, which count on the memory being zero. Until magic and size are written here,
// attach_inherited_image rejects the image.
void init_image(PcImage* image, const PcSettings& settings, bool headless) {
    image->magic = PcImage::magic_value;
    image->image_size = sizeof(PcImage);
    image->settings = settings;
    image->headless = headless ? 1 : 0;
    image->creator_pid = static_cast<int32_t>(getpid());

    const bool mono = is_monochrome(settings.adapter);
    const bool ega = answers_ega_call(settings.adapter);
    uint8_t* bda = image->bda;
    put16(bda, bda_equipment, mono ? 0x0031 : 0x0021);  // bits 4-5: initial video mode
    put16(bda, bda_memory_kb, 640);
    // Head equal to tail means an empty buffer.
    put16(bda, bda_kbd_head, bda_kbd_buffer);
    put16(bda, bda_kbd_tail, bda_kbd_buffer);
    put16(bda, bda_kbd_start, bda_kbd_buffer);
    put16(bda, bda_kbd_end, kbd_buffer_end);
    bda[bda_video_mode] = mono ? 7 : 3;
    put16(bda, bda_columns, 80);
    // Two bytes per cell make 160 per row, rounded up to a multiple of 256: 25 rows give 4000,
    // stored as 4096; 43 give 6880, stored as 6912.
    const uint16_t page_bytes = static_cast<uint16_t>((settings.rows * 160 + 255) & ~255);
    put16(bda, bda_page_size, page_bytes);
    put16(bda, bda_page_start, 0);
    put16(bda, bda_cursor_shape, mono ? 0x0B0C : 0x0607);
    bda[bda_active_page] = 0;
    put16(bda, bda_crt_port, mono ? 0x3B4 : 0x3D4);
    if (ega) {
        bda[bda_rows_minus_1] = static_cast<uint8_t>(settings.rows - 1);
        put16(bda, bda_char_height, settings.rows == 25 ? 16 : 8);
        bda[bda_ega_misc] = 0x60;
        bda[bda_ega_switches] = 0x09;
    }
    // Blanks the whole 128 KiB, so the B000h and B800h screens and every page start clean
    // whichever adapter is set.
    for (uint32_t i = 0; i < video_bytes; i += 2) {
        image->video[i] = ' ';
        image->video[i + 1] = 0x07;
    }
}

// The new file reads as zeros, as init_image requires; the caller still has to run that.
MappedImage create_shared_image() {
    int fd = memfd_create("tallyset-pc", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (ftruncate(fd, sizeof(PcImage)) != 0) {
        close(fd);
        return {};
    }
    MappedImage m = map_fd(fd);
    if (!m.image) {
        close(fd);
        return {};
    }
    init_sync(m.image, true);
    return m;
}

MappedImage attach_inherited_image() {
    const char* v = std::getenv(pc_fd_variable);
    if (!v || !*v) return {};
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // Rejects trailing text such as "3x", and the upper bound keeps the cast to int in range.
    if (*end || n < 0 || n > 1 << 20) return {};
    int fd = static_cast<int>(n);
    struct stat st;
    // A stale or foreign descriptor number must not be taken for a PC.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(sizeof(PcImage)))
        return {};
    MappedImage m = map_fd(fd);
    if (!m.image) return {};
    // Safe to read only after the size check above: touching a mapping beyond the end of a shorter
    // file raises SIGBUS.
    if (m.image->magic != PcImage::magic_value || m.image->image_size != sizeof(PcImage)) {
        munmap(m.image, sizeof(PcImage));
        return {};
    }
    // Keep the descriptor from leaking into host processes we did not mean to share with.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return m;
}

MappedImage create_private_image() {
    void* p = mmap(nullptr, sizeof(PcImage), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    MappedImage m{static_cast<PcImage*>(p), -1};
    init_sync(m.image, false);
    return m;
}

// Clearing the struct makes a second call harmless. The mutex is not destroyed, as other programs
// may still be using it.
void unmap_image(MappedImage& mapped) {
    if (mapped.image) munmap(mapped.image, sizeof(PcImage));
    if (mapped.fd >= 0) close(mapped.fd);
    mapped = {};
}

// After EOWNERDEAD the caller does hold the lock, but unlocking without marking it consistent
// would make the mutex permanently unusable. The data the dead program was changing is not
// repaired.
void lock_image(PcImage* image) {
    int r = pthread_mutex_lock(&image->lock);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&image->lock);
}

void unlock_image(PcImage* image) { pthread_mutex_unlock(&image->lock); }

// Gives up the lock while waiting and holds it again on return. Timeout, push and spurious wakeup
// look alike, so the caller must check the buffer again.
void wait_for_key_push(PcImage* image, int milliseconds) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += static_cast<long>(milliseconds) * 1000000L;
    // Carries whole seconds, since tv_nsec must stay below 1000000000: 300 ms added to 0.9 s gives
    // 1 s and 200000000 ns.
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    int r = pthread_cond_timedwait(&image->key_arrived, &image->lock, &t);
    // Retaking the lock after the wait can also find its last holder dead.
    if (r == EOWNERDEAD) pthread_mutex_consistent(&image->lock);
}

void signal_key_push(PcImage* image) { pthread_cond_broadcast(&image->key_arrived); }

}  // namespace platform::host::pc
