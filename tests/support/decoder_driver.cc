/*
 * Hands the packed stream to packer::feed_decoder and gathers the output in a DriveResult, with
 * hex and from_hex turning bytes into text and back.
 */
#include "tests/support/decoder_driver.h"

#include <cstdio>

namespace testing_support {

DriveResult drive(const Decoder& decoder, const std::vector<uint8_t>& packed, const DrivePlan& plan,
                  std::vector<uint8_t>* state) {
    DriveResult r;
    const packer::DriveResult fed = packer::feed_decoder(
        decoder, packed.data(), packed.size(), plan,
        [&r](const uint8_t* bytes, size_t count) {
            r.output.insert(r.output.end(), bytes, bytes + count);
            return true;
        },
        state);
    r.completed = fed.completed;
    r.calls = fed.calls;
    r.consumed = fed.consumed;
    r.violation = fed.violation;
    return r;
}

std::string hex(const std::vector<uint8_t>& bytes, size_t limit) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // The first byte gets no blank in front; later ones need a blank, two digits and the NUL,
        // which fill b exactly.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    // Marks a cut: with limit 64, 65 bytes show 64 and the dots.
    if (bytes.size() > limit) s += " ...";
    return s;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
        // Other characters are skipped, even between the two digits of a byte. "1A 0" gives the
        // one byte 1A, as the lone last digit is dropped.
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

}  // namespace testing_support
