// Simulated conventional memory: one arena of 1 MiB plus a 64 KiB guard, so
// that every seg:offset a program can form (FFFF:FFFF included) stays inside
// it, with DOS's chain of memory control blocks.
//
// Layout at start (segments in paragraphs):
//   0000h            interrupt vectors and the area DOS itself holds
//   first_mcb        MCB of the environment block, owned by the program
//   environment      the environment block (strings, count, own path)
//   psp - 1          MCB of the program's block ("Z": the last one)
//   psp              the program's block: PSP, then all free memory, as DOS
//                    gives a program everything when it starts
// Each MCB is 16 bytes: byte 0 'M' (more follow) or 'Z' (last), word 1 the
// owner (the PSP segment; 0 = free), word 3 the size in paragraphs.
//
// Guarantees: allocate and resize work like DOS functions 48h and 4Ah (first
// fit, adjacent free blocks merged, a failed resize leaves the block as large
// as it can be); a chain damaged by the program gives error 7.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/services.h"

namespace platform::host {

class ConventionalMemory {
public:
    // The first paragraph DOS does not hold for itself.
    static constexpr uint16_t first_mcb = 0x0C00;
    // The end of conventional memory (640 KiB).
    static constexpr uint16_t top = 0xA000;

    // Lays out the environment block (environment bytes, at most 32 KiB) and
    // the program's block. program_paragraphs: the size of the program's
    // block (PSP included); 0 = everything up to top. Larger values than fit
    // are cut to what fits.
    ConventionalMemory(const std::string& environment, uint32_t program_paragraphs);

    uint16_t psp() const { return psp_; }
    uint16_t environment() const { return environment_; }
    uint16_t end() const { return end_; }  // first paragraph past the last block

    uint8_t* segment(uint16_t seg) { return arena_.get() + (uint32_t{seg} << 4); }

    // 48h: value = segment; error 8 with value = largest free block; error 7
    // when the chain is damaged.
    Result allocate(uint16_t paragraphs);
    // 4Ah: 0, 7, 8 (could not grow: the block is left as large as possible),
    // 9 (seg is not a block).
    uint16_t resize(uint16_t seg, uint16_t paragraphs);
    // The largest free block in paragraphs (0 when the chain is damaged).
    uint16_t largest_free() const;

private:
    void write_mcb(uint16_t seg, uint8_t kind, uint16_t owner, uint16_t size);
    bool chain_ok() const;
    void merge_free_after(uint16_t mcb);

    // The arena is mapped, not allocated: the kernel hands out zero pages
    // on first touch, so a program pays only for the paragraphs it uses (a
    // stored extraction touches its input block and little else) instead of
    // the clearing of all 1,088 KiB at start.
    struct ArenaRelease {
        void operator()(uint8_t* arena) const;
    };
    std::unique_ptr<uint8_t[], ArenaRelease> arena_;
    uint16_t environment_ = 0;
    uint16_t psp_ = 0;
    uint16_t end_ = 0;
};

}  // namespace platform::host
