// The tests' view of the host feeding loop (packer/stream_decoder.h): a
// decoder driven over a whole stream under a plan, with the decoder's side
// of the contract checked on every call and the output collected.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "packer/stream_decoder.h"

namespace testing_support {

using decoders::Decoder;
using packer::DrivePlan;
using packer::plan_constant;
using packer::plan_extractor;
using packer::plan_random;
using packer::plan_whole;

struct DriveResult {
    std::vector<uint8_t> output;
    bool completed = false;  // the decoder returned 1
    size_t calls = 0;
    size_t consumed = 0;     // packed bytes used up in all
    std::string violation;   // empty, or what the decoder did wrong
};

// Decodes one entry. When state is given it is used (and kept) as the state
// block, so that several entries can share one block as in the extractor.
DriveResult drive(const Decoder& decoder, const std::vector<uint8_t>& packed, const DrivePlan& plan,
                  std::vector<uint8_t>* state = nullptr);

std::string hex(const std::vector<uint8_t>& bytes, size_t limit = 64);
std::vector<uint8_t> from_hex(const std::string& text);

}  // namespace testing_support
