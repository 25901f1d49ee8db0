// Extraction of one entry: output path, the overwrite question, the output
// file with any missing directories, the data run through the entry's
// method into the file, the ten-cell progress bar, the CRC-16 check, the
// stored date and time, and deletion of a file whose extraction failed.
//
// Owns: the 160-byte output path, the output handle, and the loop that
// feeds the decoders.
//
// Guarantees to a decoder on every decoder_step: input inside input_block,
// at least 1 byte unless end_of_input is 1, never across the block's end;
// room of 501 to 4,096 bytes at the end of what already waits in
// output_block; output of earlier calls is never offered for reading (the
// block is written out whenever 500 bytes or fewer are free); end_of_input
// is 1 on every call once the last packed byte has been read, and the
// decoder is then called with no input and fresh room until it gives 1.
//
// Relies on from a decoder: consumed <= available, produced <= room, and
// each call consumes, produces or gives 1. The decoder alone decides where
// the entry ends.
//
// A stored entry (method 2) is written straight from input_block, one DOS
// write per block read.
#pragma once

#include <stdint.h>

#include "extractor/archive.h"
#include "extractor/messages.h"
#include "platform/services.h"

namespace extractor {

constexpr uint16_t output_path_size = 160;       // 159 characters and the NUL
constexpr uint16_t directory_scratch_size = 80;  // a directory to create: 79 and the NUL
constexpr uint16_t progress_cells = 10;
constexpr uint16_t max_room = 4096;       // output offered to one decoder_step
constexpr uint16_t flush_threshold = 500; // write the output block out at this much free

constexpr uint8_t bar_empty = 0xB0;  // light shade
constexpr uint8_t bar_full = 0xDB;   // full block

// A memory block of one kind (platform/far.h) and its size.
template <class Bytes>
struct MemoryBlock {
    Bytes bytes;
    uint16_t size;  // bytes
};

// Size, date and time of the running self-extracting file, to know it again
// when an entry's output path names it.
struct OwnIdentity {
    uint8_t known;
    uint32_t size;
    uint16_t date;
    uint16_t time;
};

// What stays the same for every entry of a run.
struct ExtractSetup {
    const char* target_directory;
    uint8_t overwrite_all;
    uint8_t use_paths;
    uint16_t entry_handle;  // standing on the entry's first data byte
    MemoryBlock<platform::StateBlock> state_block;
    MemoryBlock<platform::InputBlock> input_block;
    MemoryBlock<platform::OutputBlock> output_block;
    OwnIdentity own;
};

// The stored path of the current entry (path_buffer) and whether its record
// was longer than the 79 bytes kept.
struct StoredPath {
    const char* text;
    uint8_t too_long;
};

void extract_entry(Report& report, const ExtractSetup& setup, const EntryHeader& header,
                   StoredPath path);

struct OutputFile {
    uint16_t handle;
    uint8_t ok;
};

// Creates the file; on "path not found" creates every directory on the path
// and tries once more. On failure the message has been shown.
OutputFile create_output(Report& report, const char* path);

// Gives 1 when the file was written completely and its CRC matched.
uint8_t expand_data(Report& report, const ExtractSetup& setup, const EntryHeader& header,
                    uint16_t output_handle);

// Writes fill bytes from the start of from (the output block, or the input
// block for a stored entry); 0, the DOS code, or 101 when DOS wrote fewer
// bytes than asked. fill becomes 0 on success.
uint16_t flush_output(platform::Services& dos, uint16_t handle, platform::DosBuffer from, uint16_t& fill);

// Draws bar cells up to done/total of cells; shown is the count drawn so far.
void show_progress(platform::Services& dos, uint32_t done, uint32_t total, uint16_t cells,
                   uint16_t& shown);

}  // namespace extractor
