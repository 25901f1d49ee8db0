// Drives a decoder exactly as the extraction loop does, under a plan of input
// spans and rooms, and checks the decoder's side of the contract on every
// call: consumed <= available, produced <= room, and progress (each call
// consumes input, produces output or completes).
//
// The packed bytes are handed out in chunks (as the extractor reads input
// blocks); within a chunk the decoder is called again with the bytes it has
// not used up, and end_of_input is 1 on every call once the last chunk has
// been handed out. After all input is consumed the decoder is called with no
// input and fresh room until it completes, as the extractor does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/far.h"

namespace testing_support {

using DecoderInit = void (*)(platform::FarBytes state);
using DecoderStep = uint16_t (*)(platform::FarBytes input, uint16_t* input_count,
                                 platform::FarBytes output, uint16_t* output_count,
                                 platform::FarBytes state, uint16_t end_of_input);

struct Decoder {
    const char* name;
    DecoderInit init;
    DecoderStep step;
};

struct DrivePlan {
    // Size of the n-th input chunk (n counts from 0); at least 1.
    std::function<size_t(size_t n)> chunk;
    // Room offered on the n-th call; at least 1.
    std::function<uint16_t(size_t n)> room;
    size_t max_calls = 100'000'000;
    // Byte the state block is filled with before the first init (the block is
    // never cleared between entries by the extractor).
    uint8_t state_fill = 0xA5;
    // Size of the state block (the extractor's is 40,214 bytes).
    size_t state_size = 40214;
    // Called with the state block after every call that returned 0, before
    // the next: a test may change what the decoder must not depend on.
    std::function<void(std::vector<uint8_t>& state)> between;
};

struct DriveResult {
    std::vector<uint8_t> output;
    bool completed = false;       // the decoder returned 1
    size_t calls = 0;
    size_t consumed = 0;          // packed bytes used up in all
    std::string violation;        // empty, or what the decoder did wrong
};

// Plans that come up often.
DrivePlan plan_whole(uint16_t room = 4096);
DrivePlan plan_constant(size_t chunk, uint16_t room);
DrivePlan plan_random(uint32_t seed, size_t max_chunk, uint16_t min_room, uint16_t max_room);

// Decodes one entry. When state is given it is used (and kept) as the state
// block, so that several entries can share one block as in the extractor.
DriveResult drive(const Decoder& decoder, const std::vector<uint8_t>& packed, const DrivePlan& plan,
                  std::vector<uint8_t>* state = nullptr);

std::string hex(const std::vector<uint8_t>& bytes, size_t limit = 64);
std::vector<uint8_t> from_hex(const std::string& text);

}  // namespace testing_support
