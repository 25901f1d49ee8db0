// Entries packed by our own encoders, for the extractor's tests of methods
// 10 and 11 (the headers laid out from bytes as for stored entries).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/encoders.h"
#include "tests/support/archive_builder.h"

namespace extractor_test {

inline std::string packed(int method, const std::string& data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    std::vector<uint8_t> v = packer::encoder_for(static_cast<uint8_t>(method))->encode(p, data.size());
    return std::string(v.begin(), v.end());
}

// An entry of the method (2, 10 or 11) with the header fields its data
// gives; body replaces the packed bytes when given.
inline test_support::ArchiveBuilder& add(test_support::ArchiveBuilder& a, int method, const std::string& name,
                                         const std::string& data, const std::string* body = nullptr) {
    if (method == 2) return a.stored(name, data);
    const std::string bytes = body ? *body : packed(method, data);
    test_support::HeaderFields h = test_support::entry_fields(static_cast<uint8_t>(method), name, data);
    h.packed_size = static_cast<uint32_t>(bytes.size());
    return a.entry(h, bytes);
}

}  // namespace extractor_test
