// Host-only method 11 encoder: gives a stream that the method 11 decoder
// restores to exactly the given bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace packer {

std::vector<uint8_t> method11_encode(const uint8_t* data, size_t size);

}  // namespace packer
