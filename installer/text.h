// The installer's texts: single bytes in the DOS character set, held in one
// fixed buffer each, with a length.
//
// Owns: the Text record and the handful of text operations the installer
// uses (join, compare, upper-case, decimal digits). Guarantees: no operation
// ever writes past the buffer; a join that would not fit stops at the
// capacity and says so. Relies on nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace installer {

// Longest text the installer forms: a field as read from the 130-byte record
// slot is at most 129 bytes; the longest join is the archive command, drive
// letter + ":\" + a 129-byte name + 5 digits = 137 bytes. 160 leaves room.
inline constexpr uint16_t text_capacity = 160;

struct Text {
    uint16_t length;
    uint8_t bytes[text_capacity];
};

inline void text_clear(Text& t) { t.length = 0; }

// Appends n bytes; gives false (and appends what fits) when they do not fit.
inline bool text_append(Text& t, const uint8_t* p, uint16_t n) {
    bool fits = n <= text_capacity - t.length;
    uint16_t take = fits ? n : static_cast<uint16_t>(text_capacity - t.length);
    for (uint16_t i = 0; i < take; ++i) t.bytes[t.length + i] = p[i];
    t.length = static_cast<uint16_t>(t.length + take);
    return fits;
}

inline bool text_append(Text& t, const Text& more) {
    return text_append(t, more.bytes, more.length);
}

inline bool text_append_byte(Text& t, uint8_t b) { return text_append(t, &b, 1); }

// Appends a NUL-terminated literal.
inline bool text_append(Text& t, const char* s) {
    bool fits = true;
    for (; *s != 0; ++s) fits = text_append_byte(t, static_cast<uint8_t>(*s)) && fits;
    return fits;
}

// The leftmost n bytes (all of them when the text is shorter).
inline void text_left(Text& out, const Text& t, uint16_t n) {
    text_clear(out);
    (void)text_append(out, t.bytes, n < t.length ? n : t.length);  // never more than t holds
}

inline bool text_equals(const Text& t, const char* s) {
    uint16_t i = 0;
    for (; s[i] != 0; ++i) {
        if (i >= t.length || t.bytes[i] != static_cast<uint8_t>(s[i])) return false;
    }
    return i == t.length;
}

inline uint8_t upper_case(uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - ('a' - 'A')) : b;
}

inline void text_upper_case(Text& t) {
    for (uint16_t i = 0; i < t.length; ++i) t.bytes[i] = upper_case(t.bytes[i]);
}

// Decimal digits, a minus sign first when negative, no leading space.
inline bool text_append_number(Text& t, int32_t n) {
    uint8_t digits[11];  // 2147483648 has ten digits, plus the sign
    uint8_t count = 0;
    uint32_t v = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<uint8_t>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    bool fits = true;
    if (n < 0) fits = text_append_byte(t, '-');
    while (count > 0) fits = text_append_byte(t, digits[--count]) && fits;
    return fits;
}

// Digits of n in decimal.
constexpr uint16_t decimal_digits(uint32_t n) {
    uint16_t d = 1;
    for (; n >= 10; n /= 10) ++d;
    return d;
}

// A fixed text with a number in it, joined when the program is compiled, so
// that a limit named in a message is the constant itself and the message
// stays one text: text_with_number<79>(" longer than ", " bytes") gives
// " longer than 79 bytes".
template <uint32_t N, size_t B, size_t A>
struct TextWithNumber {
    char chars[B - 1 + decimal_digits(N) + A];
};

template <uint32_t N, size_t B, size_t A>
constexpr TextWithNumber<N, B, A> text_with_number(const char (&before)[B], const char (&after)[A]) {
    TextWithNumber<N, B, A> t{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < B; ++i) t.chars[at++] = before[i];
    for (uint16_t d = decimal_digits(N); d > 0; --d) {
        uint32_t v = N;
        for (uint16_t k = 1; k < d; ++k) v /= 10;
        t.chars[at++] = static_cast<char>('0' + v % 10);
    }
    for (size_t i = 0; i < A; ++i) t.chars[at++] = after[i];
    return t;
}

}  // namespace installer
