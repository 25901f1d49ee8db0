// Placeholder until the method 10 encoder lands.
#include "packer/method10_encoder.h"

namespace packer {

std::vector<uint8_t> method10_encode(const uint8_t*, size_t) { return {}; }

}  // namespace packer
