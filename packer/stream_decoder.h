// Host side: feeding a method 10 or 11 decoder a whole packed stream, the
// one loop that the tool's decode and test commands, the benchmarks, the
// tests and the fuzz targets share.
//
// It calls the decoder as the self-extractor's extraction loop does: the
// packed bytes in chunks (as input blocks are read), the decoder called
// again within a chunk with the bytes it has not used up, end_of_input 1 on
// every call once the last chunk is out, and after that calls with no input
// and fresh room until the decoder completes. On every call it checks the
// decoder's side of the contract: consumed <= available, produced <= room,
// and progress (with room of 501 bytes or more, each call consumes,
// produces or completes). A plan says how big the chunks and the rooms are:
// - extractor rooms: an output block (65,024 bytes) that is written out
//   whenever 500 bytes or fewer are free in it, each call offered what is
//   free up to 4,096 bytes; chunks straight from the packed bytes. What
//   the benchmarks time and the tool uses.
// - fresh rooms: each call offered a new buffer of exactly the planned
//   room, each chunk copied into a buffer of exactly its size, so that a
//   read or write outside them shows under AddressSanitizer and output of
//   earlier calls cannot be read back. What the tests use.
// Output goes to a sink as it is written out, so that a caller can stream
// it to a file instead of holding it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "decoders/decoder.h"

namespace packer {

struct DrivePlan {
    // Size of the n-th input chunk (n counts from 0); at least 1.
    std::function<size_t(size_t n)> chunk;
    // Fresh rooms: the room offered on the n-th call, at least 1. Empty:
    // extractor rooms in an output block of output_block bytes.
    std::function<uint16_t(size_t n)> room;
    size_t output_block = 65024;
    size_t max_calls = 100'000'000;
    // Byte the state block is filled with before the first init (the
    // extractor never clears it between entries), and its size (the
    // extractor's is 40,214 bytes).
    uint8_t state_fill = 0xA5;
    size_t state_size = 40214;
    // Called with the state block after every call that returned 0, before
    // the next: a test may change what the decoder must not depend on.
    std::function<void(std::vector<uint8_t>& state)> between;
    // The last chunk offered with end_of_input 0 too, so that only the
    // calls with no input behind it say the data has ended: not the
    // extractor's way, but a decoder gives the same bytes (it stops for
    // input where it would end the entry, and the next call ends it), and
    // the caller learns whether the stream ended by itself
    // (DriveResult::completed_by_itself).
    bool end_of_input_late = false;
};

// Plans that come up often.
DrivePlan plan_extractor();  // input blocks of 65,024 bytes, extractor rooms
DrivePlan plan_whole(uint16_t room = 4096);
DrivePlan plan_constant(size_t chunk, uint16_t room);
DrivePlan plan_random(uint32_t seed, size_t max_chunk, uint16_t min_room, uint16_t max_room);

// Takes output as it is written out; false stops the feed (a write failed,
// or more came out than the caller takes).
using Sink = std::function<bool(const uint8_t* bytes, size_t count)>;

struct DriveResult {
    bool completed = false;  // the decoder gave step_complete
    // ... on a call whose end_of_input was 0: the stream's own end (its end
    // code), not its data running out.
    bool completed_by_itself = false;
    bool stopped = false;    // the sink refused output
    bool read_failed = false;  // the source could not give packed bytes
    size_t calls = 0;
    size_t consumed = 0;     // packed bytes used up in all
    size_t produced = 0;     // bytes the decoder wrote in all
    std::string violation;   // empty, or what the decoder did wrong
};

// Decodes one entry. When state is given it is used (and kept) as the state
// block, so that several entries can share one block as in the extractor.
// The sink may be empty: the output is then dropped.
DriveResult feed_decoder(const decoders::Decoder& decoder, const uint8_t* packed, size_t size,
                         const DrivePlan& plan, const Sink& sink, std::vector<uint8_t>* state = nullptr);

// Gives the count packed bytes at offset into out; false when they cannot
// be read (the feed then stops with read_failed).
using Source = std::function<bool(size_t offset, uint8_t* out, size_t count)>;

// The same, with the packed bytes read chunk by chunk as the feed reaches
// them (from a file, say), so that a stream of any size costs one chunk.
DriveResult feed_decoder(const decoders::Decoder& decoder, size_t size, const Source& read, const DrivePlan& plan,
                         const Sink& sink, std::vector<uint8_t>* state = nullptr);

struct Expanded {
    std::vector<uint8_t> bytes;
    bool complete;  // the decoder ended the entry (end code, or its data ran out)
};

// A whole stream expanded in memory under plan_extractor. Stops early
// (complete false) once more than limit bytes have come out, which no sound
// entry of an archive does (its size is limited), or for a method without
// a decoder.
Expanded expand_stream(uint8_t method, const uint8_t* packed, size_t size, size_t limit);

}  // namespace packer
