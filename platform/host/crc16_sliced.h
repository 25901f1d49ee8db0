// CRC-16 (reflected 0xA001, initial 0) for the host, with the same results
// as extractor::crc16_update.
//
// crc16_sliced, slicing by eight: table k gives the CRC of a byte followed by
// k zero bytes, so the eight bytes of a group (the running CRC folded into
// the first two) are looked up independently and combined by exclusive-or,
// instead of a chain of eight dependent lookups. About four times the table
// form; still bound by the latency of one group's lookups.
//
// crc16_lanes, for long spans: each 16 KiB run is cut into four lanes of
// 4 KiB whose CRCs are computed side by side (four independent chains keep
// the load ports busy), then joined. The CRC is linear and starts at 0, so
// crc(A B) = shift(crc(A)) ^ crc(B), where shift appends 4,096 zero bytes;
// shift is a fixed linear map of 16 bits, applied through two 256-entry
// tables (one per CRC byte). About 1.6 times crc16_sliced: the table loads
// are the limit now.
//
// crc16_folded, on x86-64 processors with carry-less multiply: the message
// is folded 16 bytes at a time into a 128-bit remainder, four of them side by
// side, and the last 16 bytes of remainder go through the table. Reflected
// bits, little-endian: a 16-byte block read as a 128-bit number v holds the
// message bit of degree 127 - i in bit i, so its low half H is the earlier,
// higher half. Appending 128 bits multiplies the remainder by x^128:
//   H x^192 + L x^128  ==  H x (x^191 mod P) + L x (x^127 mod P)   (mod P)
// and a carry-less product of two reflected 64-bit numbers is the reflected
// product shifted by one bit, which is the factor x; so the constants are
// x^(d+63) and x^(d-1) mod P for a fold over d bits, with no shift left.
// The running CRC enters by exclusive-or into the first two message bytes
// (the same as starting the register at it). About seven times crc16_sliced.
//
// crc16_host picks the fastest form the processor has.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "extractor/crc16.h"

namespace platform::host {

struct Crc16SlicedTables {
    uint16_t t[8][256];
};

constexpr Crc16SlicedTables make_crc16_sliced_tables() {
    Crc16SlicedTables s{};
    for (int b = 0; b < 256; ++b) s.t[0][b] = extractor::crc16_table.entry[b];
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b)
            s.t[k][b] = static_cast<uint16_t>((s.t[k - 1][b] >> 8) ^ s.t[0][s.t[k - 1][b] & 0xFF]);
    return s;
}

inline constexpr Crc16SlicedTables crc16_sliced_tables = make_crc16_sliced_tables();

inline uint16_t crc16_sliced(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = crc16_sliced_tables.t;
    while (n >= 8) {
        crc = static_cast<uint16_t>(t[7][(p[0] ^ crc) & 0xFF] ^ t[6][p[1] ^ (crc >> 8)] ^
                                    t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                    t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF]);
    return crc;
}

constexpr size_t crc16_lane_size = 4096;

// The map "append crc16_lane_size zero bytes", as a table per CRC byte.
struct Crc16Shift {
    uint16_t low[256];
    uint16_t high[256];
};

constexpr Crc16Shift make_crc16_shift() {
    uint16_t column[16] = {};
    for (int bit = 0; bit < 16; ++bit) {
        uint16_t c = static_cast<uint16_t>(1u << bit);
        for (size_t i = 0; i < crc16_lane_size; ++i)
            c = static_cast<uint16_t>((c >> 8) ^ extractor::crc16_table.entry[c & 0xFF]);
        column[bit] = c;
    }
    Crc16Shift s{};
    for (int b = 0; b < 256; ++b) {
        uint16_t lo = 0, hi = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit)) {
                lo ^= column[bit];
                hi ^= column[bit + 8];
            }
        s.low[b] = lo;
        s.high[b] = hi;
    }
    return s;
}

inline constexpr Crc16Shift crc16_shift = make_crc16_shift();

inline uint16_t crc16_lanes(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = crc16_sliced_tables.t;
    const Crc16Shift& z = crc16_shift;
    auto shift = [&](uint16_t c) { return static_cast<uint16_t>(z.low[c & 0xFF] ^ z.high[c >> 8]); };
    constexpr size_t run = 4 * crc16_lane_size;
    while (n >= run) {
        uint16_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;  // one running CRC per lane
        const uint8_t* q0 = p;
        const uint8_t* q1 = p + crc16_lane_size;
        const uint8_t* q2 = p + 2 * crc16_lane_size;
        const uint8_t* q3 = p + 3 * crc16_lane_size;
        for (size_t i = 0; i < crc16_lane_size; i += 8) {
#define TALLYSET_CRC16_GROUP(c, q)                                                                  \
    c = static_cast<uint16_t>(t[7][(q[i] ^ c) & 0xFF] ^ t[6][q[i + 1] ^ (c >> 8)] ^ t[5][q[i + 2]] ^ \
                              t[4][q[i + 3]] ^ t[3][q[i + 4]] ^ t[2][q[i + 5]] ^ t[1][q[i + 6]] ^   \
                              t[0][q[i + 7]])
            TALLYSET_CRC16_GROUP(c0, q0);
            TALLYSET_CRC16_GROUP(c1, q1);
            TALLYSET_CRC16_GROUP(c2, q2);
            TALLYSET_CRC16_GROUP(c3, q3);
#undef TALLYSET_CRC16_GROUP
        }
        crc = static_cast<uint16_t>(shift(static_cast<uint16_t>(shift(static_cast<uint16_t>(shift(c0) ^ c1)) ^ c2)) ^ c3);
        p += run;
        n -= run;
    }
    return crc16_sliced(crc, p, n);
}

// x^n mod P, P = x^16 + x^15 + x^2 + 1, in plain (unreflected) bit order.
constexpr uint16_t crc16_x_power(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    return static_cast<uint16_t>(r);
}

// A remainder of degree below 16 as a reflected 64-bit operand: x^j in bit 63 - j.
constexpr uint64_t crc16_reflected64(uint16_t k) {
    uint64_t v = 0;
    for (int j = 0; j < 16; ++j)
        if (k >> j & 1) v |= uint64_t{1} << (63 - j);
    return v;
}

#if defined(__x86_64__)

// v's earlier half times k's low constant, plus v's later half times k's high one.
__attribute__((target("pclmul,sse2"))) inline __m128i crc16_fold(__m128i v, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(v, k, 0x00), _mm_clmulepi64_si128(v, k, 0x11));
}

__attribute__((target("sse2"))) inline __m128i crc16_load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse2"))) inline uint16_t crc16_folded(uint16_t crc, const uint8_t* p,
                                                                     size_t n) {
    if (n < 64) return crc16_sliced(crc, p, n);
    // Low half: the constant for the earlier 8 bytes; high half: for the later.
    const __m128i fold512 =
        _mm_set_epi64x(static_cast<long long>(crc16_reflected64(crc16_x_power(511))),
                       static_cast<long long>(crc16_reflected64(crc16_x_power(575))));
    const __m128i fold128 =
        _mm_set_epi64x(static_cast<long long>(crc16_reflected64(crc16_x_power(127))),
                       static_cast<long long>(crc16_reflected64(crc16_x_power(191))));
    __m128i x0 = _mm_xor_si128(crc16_load(p), _mm_cvtsi32_si128(crc));
    __m128i x1 = crc16_load(p + 16);
    __m128i x2 = crc16_load(p + 32);
    __m128i x3 = crc16_load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(crc16_fold(x0, fold512), crc16_load(p));
        x1 = _mm_xor_si128(crc16_fold(x1, fold512), crc16_load(p + 16));
        x2 = _mm_xor_si128(crc16_fold(x2, fold512), crc16_load(p + 32));
        x3 = _mm_xor_si128(crc16_fold(x3, fold512), crc16_load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(crc16_fold(x0, fold128), x1);
    x = _mm_xor_si128(crc16_fold(x, fold128), x2);
    x = _mm_xor_si128(crc16_fold(x, fold128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(crc16_fold(x, fold128), crc16_load(p));
        p += 16;
        n -= 16;
    }
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc16_sliced(crc16_sliced(0, rest, 16), p, n);
}

inline bool crc16_can_fold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}

inline uint16_t crc16_host(uint16_t crc, const uint8_t* p, size_t n) {
    return crc16_can_fold() ? crc16_folded(crc, p, n) : crc16_lanes(crc, p, n);
}

#else

inline uint16_t crc16_host(uint16_t crc, const uint8_t* p, size_t n) { return crc16_lanes(crc, p, n); }

#endif

}  // namespace platform::host
