// Placeholder until the method 11 encoder lands.
#include "packer/method11_encoder.h"

namespace packer {

std::vector<uint8_t> method11_encode(const uint8_t*, size_t) { return {}; }

}  // namespace packer
