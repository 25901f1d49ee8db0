// Simulated conventional memory with DOS's chain of memory control blocks.
// The chain lives in the arena itself, so a program that walks it sees what
// DOS would show; every call checks the chain before trusting it.
#include "platform/host/memory.h"

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace platform::host {
namespace {

// The highest address a seg:offset can form, FFFF:FFFF, is FFFF0h + FFFFh = 10FFEFh, just below
// this size of 110000h.
constexpr uint32_t arena_size = 0x100000 + 0x10000;  // 1 MiB and a 64 KiB guard
constexpr uint8_t mcb_more = 'M';
constexpr uint8_t mcb_last = 'Z';

uint8_t* map_arena() {
    void* p = ::mmap(nullptr, arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

}  // namespace

// munmap needs the length that was mapped, so this and map_arena must use the same constant.
void ConventionalMemory::ArenaRelease::operator()(uint8_t* arena) const { ::munmap(arena, arena_size); }

ConventionalMemory::ConventionalMemory(const std::string& environment, uint32_t program_paragraphs)
    : arena_(map_arena()) {
    const size_t env_bytes = std::min<size_t>(environment.size(), 0x8000);
    // Rounds up to whole paragraphs: 33 bytes take 3. An empty environment still gets one, so its
    // block is never of size 0.
    const uint16_t env_paragraphs = static_cast<uint16_t>(std::max<size_t>(1, (env_bytes + 15) / 16));
    environment_ = first_mcb + 1;
    const uint16_t program_mcb = static_cast<uint16_t>(environment_ + env_paragraphs);
    psp_ = program_mcb + 1;
    // With a one-paragraph environment the PSP is at 0C03h, which leaves 93FDh paragraphs up to
    // top.
    const uint32_t most = top - psp_;
    uint32_t size = program_paragraphs == 0 ? most : std::min(program_paragraphs, most);
    // Raising the size after the cut to most cannot pass top: even the longest environment leaves
    // far more than 16 paragraphs.
    size = std::max<uint32_t>(size, 16);  // the PSP itself
    end_ = static_cast<uint16_t>(psp_ + size);
    write_mcb(first_mcb, mcb_more, psp_, env_paragraphs);
    memcpy(arena_.get() + (uint32_t{environment_} << 4), environment.data(), env_bytes);
    write_mcb(program_mcb, mcb_last, psp_, static_cast<uint16_t>(size));
}

void ConventionalMemory::write_mcb(uint16_t seg, uint8_t kind, uint16_t owner, uint16_t size) {
    uint8_t* m = arena_.get() + (uint32_t{seg} << 4);
    m[0] = kind;
    m[1] = static_cast<uint8_t>(owner);
    m[2] = static_cast<uint8_t>(owner >> 8);
    m[3] = static_cast<uint8_t>(size);
    m[4] = static_cast<uint8_t>(size >> 8);
}

namespace {

struct Mcb {
    uint8_t kind;
    uint16_t owner;
    uint16_t size;
};

// Puts the words together byte by byte, low byte first, so the host's byte order does not matter.
// Nothing is checked here; callers walk the chain only after chain_ok has passed it.
Mcb read_mcb(const uint8_t* arena, uint16_t seg) {
    const uint8_t* m = arena + (uint32_t{seg} << 4);
    return Mcb{m[0], static_cast<uint16_t>(m[1] | (m[2] << 8)), static_cast<uint16_t>(m[3] | (m[4] << 8))};
}

}  // namespace

// Each step goes forward by at least the MCB's own paragraph, so the walk ends even when sizes are
// 0. The sum is kept in 32 bits so that a damaged size such as FFFFh cannot wrap back into the
// chain.
bool ConventionalMemory::chain_ok() const {
    uint32_t seg = first_mcb;
    for (;;) {
        if (seg >= end_) return false;
        const Mcb m = read_mcb(arena_.get(), static_cast<uint16_t>(seg));
        if (m.kind != mcb_more && m.kind != mcb_last) return false;
        const uint32_t next = seg + 1 + m.size;
        if (m.kind == mcb_last) return next == end_;
        if (next >= end_) return false;
        seg = next;
    }
}

// Joins the free block at seg with the free blocks right after it. An absorbed MCB becomes usable
// space, so sizes 10 and 5 give 16. Taking over the next block's kind keeps the end mark when the
// last block is absorbed.
void ConventionalMemory::merge_free_after(uint16_t seg) {
    for (;;) {
        const Mcb m = read_mcb(arena_.get(), seg);
        if (m.owner != 0 || m.kind != mcb_more) return;
        const uint16_t next_seg = static_cast<uint16_t>(seg + 1 + m.size);
        const Mcb next = read_mcb(arena_.get(), next_seg);
        if (next.owner != 0) return;
        write_mcb(seg, next.kind, 0, static_cast<uint16_t>(m.size + 1 + next.size));
    }
}

// Being const, it cannot merge, so it counts neighbouring free blocks as if merged: 10, 5 and 3 in
// a row give 20.
uint16_t ConventionalMemory::largest_free() const {
    if (!chain_ok()) return 0;
    uint32_t largest = 0;
    uint32_t run = 0;
    bool in_run = false;
    uint16_t seg = first_mcb;
    for (;;) {
        const Mcb m = read_mcb(arena_.get(), seg);
        if (m.owner == 0) {
            run = in_run ? run + 1 + m.size : m.size;
            in_run = true;
            largest = std::max(largest, run);
        } else {
            in_run = false;
        }
        if (m.kind == mcb_last) break;
        seg = static_cast<uint16_t>(seg + 1 + m.size);
    }
    return static_cast<uint16_t>(std::min<uint32_t>(largest, 0xFFFF));
}

// Free neighbours are merged only as the walk reaches them, and stay merged even if the request
// fails. A request for 0 paragraphs takes the first free block and yields a block of size 0.
Result ConventionalMemory::allocate(uint16_t paragraphs) {
    if (!chain_ok()) return Result{0, dos_arena_trashed};
    uint16_t seg = first_mcb;
    for (;;) {
        merge_free_after(seg);
        const Mcb m = read_mcb(arena_.get(), seg);
        if (m.owner == 0 && m.size >= paragraphs) {
            if (m.size > paragraphs) {
                // The rest needs an MCB of its own: 40 out of 100 leaves 59 free, and 99 leaves a
                // free block of size 0. The rest inherits the kind, since it now ends where the
                // old block did.
                write_mcb(static_cast<uint16_t>(seg + 1 + paragraphs), m.kind, 0,
                          static_cast<uint16_t>(m.size - paragraphs - 1));
                write_mcb(seg, mcb_more, psp_, paragraphs);
            } else {
                write_mcb(seg, m.kind, psp_, paragraphs);
            }
            return Result{static_cast<uint16_t>(seg + 1), 0};
        }
        if (m.kind == mcb_last) break;
        seg = static_cast<uint16_t>(seg + 1 + m.size);
    }
    return Result{largest_free(), dos_insufficient_memory};
}

// Finds the block by walking from the first MCB, so a segment inside some block's data is refused,
// as is a free block.
uint16_t ConventionalMemory::resize(uint16_t block, uint16_t paragraphs) {
    if (!chain_ok()) return dos_arena_trashed;
    uint16_t seg = first_mcb;
    for (;;) {
        const Mcb m = read_mcb(arena_.get(), seg);
        if (seg + 1 == block && m.owner != 0) break;
        if (m.kind == mcb_last) return dos_invalid_block;
        seg = static_cast<uint16_t>(seg + 1 + m.size);
    }
    Mcb m = read_mcb(arena_.get(), seg);
    uint32_t available = m.size;
    uint8_t kind = m.kind;
    if (m.kind == mcb_more) {
        const uint16_t next_seg = static_cast<uint16_t>(seg + 1 + m.size);
        // After this merge, one look at the next block covers all the free space that follows.
        merge_free_after(next_seg);
        const Mcb next = read_mcb(arena_.get(), next_seg);
        if (next.owner == 0) {
            available += 1 + next.size;
            kind = next.kind;
        }
    }
    // DOS makes a block it cannot grow as far as asked as large as it can.
    const uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(paragraphs, available));
    // A block of 20 followed by 9 free has 30 available: asking for 25 leaves 4 free, while asking
    // for 40 takes all 30 and gives error 8.
    if (available > size) {
        write_mcb(static_cast<uint16_t>(seg + 1 + size), kind, 0,
                  static_cast<uint16_t>(available - size - 1));
        write_mcb(seg, mcb_more, m.owner, size);
    } else {
        write_mcb(seg, kind, m.owner, size);
    }
    return paragraphs > available ? dos_insufficient_memory : 0;
}

}  // namespace platform::host
