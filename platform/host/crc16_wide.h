// CRC-16 of the host extractor's blocks by carry-less multiply on 256-bit
// registers (VPCLMULQDQ), with the same results as extractor::crc16_update.
//
// The folding is crc16_folded's (crc16_sliced.h, where the constants are
// derived), two 16-byte blocks to a register: four registers take 128 bytes a
// step, each register's two halves folded over 1,024 bits at once, and at
// the end the eight halves are folded in message order into one 128-bit
// remainder, which the 128-bit form finishes. On the benchmark machine (AMD
// EPYC, Zen 3) a 65,024-byte block takes 0.04 ns a byte here against 0.09
// for the 128-bit form: 2.5 ms less for a 55 MB stored extraction. Two
// registers run as fast, eight no faster: the multiplier's throughput is the
// limit, not the latency of the chains.
//
// crc16_wide_host picks this form where the processor has it, else
// crc16_host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/host/crc16_sliced.h"

namespace platform::host {

#if defined(__x86_64__)

__attribute__((target("vpclmulqdq,avx2,pclmul"))) inline __m256i crc16_fold256(__m256i v, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(v, k, 0x00), _mm256_clmulepi64_epi128(v, k, 0x11));
}

__attribute__((target("avx2"))) inline __m256i crc16_load256(const uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

constexpr size_t crc16_wide_step = 128;

__attribute__((target("vpclmulqdq,avx2,pclmul"))) inline uint16_t crc16_wide(uint16_t crc, const uint8_t* p,
                                                                             size_t n) {
    if (n < 2 * crc16_wide_step) return crc16_folded(crc, p, n);
    constexpr unsigned d = crc16_wide_step * 8;
    const __m256i fold = _mm256_broadcastsi128_si256(
        _mm_set_epi64x(static_cast<long long>(crc16_reflected64(crc16_x_power(d - 1))),
                       static_cast<long long>(crc16_reflected64(crc16_x_power(d + 63)))));
    __m256i x0 = _mm256_xor_si256(crc16_load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
    __m256i x1 = crc16_load256(p + 32);
    __m256i x2 = crc16_load256(p + 64);
    __m256i x3 = crc16_load256(p + 96);
    p += crc16_wide_step;
    n -= crc16_wide_step;
    while (n >= crc16_wide_step) {
        x0 = _mm256_xor_si256(crc16_fold256(x0, fold), crc16_load256(p));
        x1 = _mm256_xor_si256(crc16_fold256(x1, fold), crc16_load256(p + 32));
        x2 = _mm256_xor_si256(crc16_fold256(x2, fold), crc16_load256(p + 64));
        x3 = _mm256_xor_si256(crc16_fold256(x3, fold), crc16_load256(p + 96));
        p += crc16_wide_step;
        n -= crc16_wide_step;
    }
    const __m128i fold128 =
        _mm_set_epi64x(static_cast<long long>(crc16_reflected64(crc16_x_power(127))),
                       static_cast<long long>(crc16_reflected64(crc16_x_power(191))));
    const __m128i halves[8] = {_mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
                               _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1),
                               _mm256_castsi256_si128(x2), _mm256_extracti128_si256(x2, 1),
                               _mm256_castsi256_si128(x3), _mm256_extracti128_si256(x3, 1)};
    __m128i x = halves[0];
    for (int i = 1; i < 8; ++i) x = _mm_xor_si128(crc16_fold(x, fold128), halves[i]);
    while (n >= 16) {
        x = _mm_xor_si128(crc16_fold(x, fold128), crc16_load(p));
        p += 16;
        n -= 16;
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc16_sliced(crc16_sliced(0, rest, 16), p, n);
}

inline bool crc16_can_fold_wide() {
    static const bool can = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
                            __builtin_cpu_supports("pclmul");
    return can;
}

inline uint16_t crc16_wide_host(uint16_t crc, const uint8_t* p, size_t n) {
    return crc16_can_fold_wide() ? crc16_wide(crc, p, n) : crc16_host(crc, p, n);
}

#else

inline uint16_t crc16_wide_host(uint16_t crc, const uint8_t* p, size_t n) { return crc16_host(crc, p, n); }

#endif

}  // namespace platform::host
