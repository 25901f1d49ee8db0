// The routines that compiled code calls by name: the compilers emit calls to
// memcpy, memmove, memset and memcmp for copies, fills and compares of
// near memory, and clang calls __ashldi3 and __lshrdi3 for the shifts of
// 64-bit values; the freestanding core declares nothing else. There is no
// libgcc or compiler-rt for 16-bit code (theirs is 32-bit code), so the
// programs bring these themselves.
//
// Built with -fno-builtin, so that the compiler does not turn these loops
// back into calls of themselves. The string instructions work on ES:DI and
// DS:SI, and ES = DS throughout the programs.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Four bytes a move, then the rest: DOSBox counts one cycle a REP iteration.
// Upwards, this equals a byte copy also where dst lies below an overlapping
// src (every double word is read before the bytes behind it are written).
void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    asm volatile("mov %%cx, %%ax\n\tshr $2, %%cx\n\trep movsl\n\tmov %%ax, %%cx\n\tand $3, %%cx\n\trep movsb"
                 : "+D"(d), "+S"(src), "+c"(n)
                 :
                 : "ax", "memory", "cc");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    if (dst <= src || static_cast<const uint8_t*>(src) + n <= dst) return memcpy(dst, src, n);
    // Overlapping with the destination behind the source: copy backwards.
    void* d = static_cast<uint8_t*>(dst) + n - 1;
    const void* s = static_cast<const uint8_t*>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

}  // extern "C"

// 64-bit shifts by a count below 64, with the 386's double shifts. The
// decoders' bit buffers are 32 bits wide in the DOS programs and need
// neither (the linker leaves out what nothing calls); where a 64-bit shift
// is compiled, it is written out in assembly: the value comes in EDX:EAX
// and the count in CL,
// as the compiler passes a helper's arguments under -mregparm=3, and the
// result goes back in EDX:EAX. (The 386 takes shift counts modulo 32.)
extern "C" {

__attribute__((naked)) uint64_t __ashldi3(uint64_t, int) {
    asm("cmpb $32, %cl\n\t"
        "jae 1f\n\t"
        "shldl %cl, %eax, %edx\n\t"
        "shll %cl, %eax\n\t"
        "retl\n"
        "1:\n\t"
        "movl %eax, %edx\n\t"
        "xorl %eax, %eax\n\t"
        "shll %cl, %edx\n\t"
        "retl");
}

__attribute__((naked)) uint64_t __lshrdi3(uint64_t, int) {
    asm("cmpb $32, %cl\n\t"
        "jae 1f\n\t"
        "shrdl %cl, %edx, %eax\n\t"
        "shrl %cl, %edx\n\t"
        "retl\n"
        "1:\n\t"
        "movl %edx, %eax\n\t"
        "xorl %edx, %edx\n\t"
        "shrl %cl, %eax\n\t"
        "retl");
}

}  // extern "C"
