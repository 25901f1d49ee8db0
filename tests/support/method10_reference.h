// A plain whole-buffer method 10 decoder, written to be read against the
// format rather than to be fast: one bit at a time, one byte at a time, a
// function per idea of the format. Tests and the fuzz target diff the real
// decoder against it, so it shares no code with it.
//
// It also counts the events of a stream (layout switches, slot reuse,
// undefined codes, chains that loop or leave the tables), so that a test can
// show that its streams reach the paths it means to test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_support {

struct Method10Trace {
    size_t codes = 0;                 // codes read, the end code not counted
    size_t literals = 0;
    size_t to_offset = 0;             // switches flagged -> offset
    size_t to_flagged = 0;            // switches offset -> flagged
    size_t reused = 0;                // updates that took a slot by the reuse scan
    size_t scan_visits = 0;           // slots visited by all reuse scans
    size_t full_cycle_scans = 0;      // scans that went round all 7,935 slots
    size_t undefined = 0;             // codes above last_code
    size_t loops = 0;                 // codes whose chain loops
    size_t loops_closed = 0;          // reuses that chose a slot on the chain of prev_code
    size_t outside_links = 0;         // chains ended by a link above 7,935
    size_t markers = 0;               // run-length markers taken
    unsigned max_code_bits = 0;
};

struct Method10Reference {
    std::vector<uint8_t> output;
    bool end_code = false;  // ended by the end code, not by the end of the bytes
    bool capped = false;    // stopped once max_output bytes were written
    size_t end_bit = 0;     // bits read up to and including the end code
    Method10Trace trace;
    std::vector<uint8_t> ages;  // the age table when decoding stopped, slot 0 first
};

// Decodes packed as one entry whose state block was filled with
// state_fill before decoder_init (what unfilled slots read as). Stops after
// the code that takes the output to max_output bytes or more.
Method10Reference method10_reference_decode(const std::vector<uint8_t>& packed,
                                            uint8_t state_fill = 0xA5,
                                            size_t max_output = static_cast<size_t>(-1));

}  // namespace testing_support
