// The program entry of the self-extractor: the command line, the memory
// blocks, its own file found and opened twice, the quiet first walk to the
// extended area (with the archive comment and "Continue?"), the second walk
// extracting every entry, and the end through DOS with exit_status.
//
// Owns every resource of the run: the state, input and output blocks and the
// two read-only handles on its own file (record_handle, entry_handle, with
// independent positions). They are taken once and released only by DOS at
// exit; nothing is freed or closed on a failure path.
//
// Relies on: platform::Services (held by reference, never through a global)
// and the archive_offset/own_name pair of the program (own_fields.h).
#pragma once

#include <stdint.h>

#include "extractor/extract.h"
#include "extractor/own_fields.h"
#include "platform/services.h"

namespace extractor {

constexpr uint16_t target_directory_size = 80;  // with the appended "\" and the NUL
constexpr uint16_t own_path_size = 160;

// Memory, in paragraphs of 16 bytes.
constexpr uint16_t own_memory_paragraphs = 1024;  // the program keeps 16,384 bytes from its PSP
constexpr uint16_t keep_free_paragraphs = 375;    // 6,000 bytes always left to DOS
constexpr uint16_t block_step_paragraphs = 32;    // blocks grow in steps of 512 bytes
constexpr uint16_t min_block_paragraphs = 64;     // 1,024 bytes
constexpr uint16_t max_block_paragraphs = 4064;   // 65,024 bytes: every offset fits 16 bits
constexpr uint16_t largest_free_query = 0xFFFF;   // an allocation that fails and tells the largest

// Program segment prefix.
constexpr uint16_t psp_environment_at = 0x2C;
constexpr uint16_t psp_tail_at = 0x81;  // the command tail, ended by CR
constexpr uint16_t psp_tail_end = 0x100;

struct Settings {
    uint8_t overwrite_all;  // /W
    uint8_t use_paths;      // /P
    uint8_t skip_continue;  // /N
    char target_directory[target_directory_size];  // empty, or ending in "\" or ":"
    // The last directory word did not fit; it stands at long_word_at in the
    // PSP with long_word_length bytes.
    uint8_t target_too_long;
    uint16_t long_word_at;
    uint16_t long_word_length;
};

void parse_command_tail(platform::SystemArea psp, Settings& settings);

struct AllocatedBlock {
    uint16_t segment;
    uint16_t size;  // bytes; 0 for a block not obtained
};

// A block of about 1/share of the largest free block, leaving 375
// paragraphs free; size 0 after "Insufficient Memory".
AllocatedBlock allocate_block(Report& report, uint8_t share);

// The program's own path: from DOS 3 on the path DOS stores behind the
// environment strings, else own_name in the current directory.
void find_own_path(platform::Services& dos, const OwnFields& own, char* path);

// The whole run with the given pair; ends through dos.exit.
// kept_paragraphs: what the program keeps of its memory block, from its PSP
// on, when it shrinks it for the three blocks; a build whose image, data and
// stack need more than own_memory_paragraphs gives its own figure.
void run_extractor(platform::Services& dos, const OwnFields& own,
                   uint16_t kept_paragraphs = own_memory_paragraphs);

// The program: run_extractor with the pair embedded in the program.
void program_main(platform::Services& dos);

}  // namespace extractor
