// An entry's data as the extractor writes it: stored bytes as they are, or
// the packed bytes through the decoder of the entry's method, read from the
// archive a block at a time and handed on as they come out, with the CRC-16
// and size of what came out. Shared by `test`, which only checks it, and
// `extract`, which writes it to a file.
//
// Where the file ends inside an entry's packed data, the entry is damaged
// when it needed the missing bytes, as the extractor judges it: a stored
// entry always did; a decoder did unless its stream ended by itself within
// what the file holds. (The CRC-16 of zeros is 0, so a cut entry of zeros
// would pass the CRC check.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tallyset {

class InputFile;
struct WalkEntry;

struct EntryOutput {
    uint16_t crc = 0;
    uint64_t size = 0;
    bool cut = false;        // it ended only because the file did
    bool too_large = false;  // it gave more than any entry holds, and was stopped
    bool refused = false;    // the sink refused output (a write failed)
};

// Takes output as it comes; false stops the entry.
using EntrySink = std::function<bool(const uint8_t* bytes, size_t size)>;

// The entry's output through sink (which may be empty). False only when the
// archive could not be read, with *error.
bool expand_entry(const InputFile& file, const WalkEntry& entry, const EntrySink& sink, EntryOutput& out,
                  std::string* error);

}  // namespace tallyset
