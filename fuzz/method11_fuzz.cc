// Fuzz target for the method 11 decoder.
//
// The first bytes of the fuzz input steer the run, the rest is the packed
// data (or, in one mode, bytes for the packer whose stream is then damaged
// at one place). The data is decoded in spans and rooms drawn from a
// generator seeded by the input, each span and room in a buffer of exactly
// its size so that AddressSanitizer sees any access outside them. Checked:
// - consumed <= offered, produced <= room, progress on every call whose room
//   is above 60 bytes, and completion within a bounded number of calls;
// - the output equals that of the plain reference decoder, and each call's
//   status and counts equal those of the plain step-by-step model;
// - the decoder keeps nothing outside its state block: a copy of the block
//   taken at one call, moved to other memory and resumed with the same
//   spans and rooms, gives the same rest of the output.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/method11.h"
#include "packer/method11_encoder.h"
#include "tests/support/method11_reference.h"
#include "tests/support/method11_stepwise.h"

namespace {

constexpr size_t state_size = 40214;

[[noreturn]] void fail(const char* why) {
    __builtin_fprintf(stderr, "method11_fuzz: %s\n", why);
    std::abort();
}

// A small generator, so that a run is a pure function of the input.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

struct Plan {
    Rng rng;
    unsigned max_span;    // 1 .. 65,024
    unsigned room_style;  // 0: 61..4,096, 1: 501..4,096 (the extractor), 2: any 1..65,535
    size_t span() { return 1 + rng.next() % max_span; }
    uint16_t room() {
        switch (room_style) {
        case 0: return static_cast<uint16_t>(61 + rng.next() % (4096 - 60));
        case 1: return static_cast<uint16_t>(501 + rng.next() % (4096 - 500));
        default:   // half of them 120 bytes or less, where matches may wait
            return static_cast<uint16_t>(rng.next() % 2 ? 1 + rng.next() % 120 : 1 + rng.next() % 65535);
        }
    }
};

struct Run {
    std::vector<uint8_t> out;
    bool completed = false;
};

// Where a run stands: the current chunk of packed bytes, how much of it the
// decoder has taken, and the calls made.
struct Place {
    size_t chunk_start, chunk_len, offset;
    uint16_t end_of_input;
    size_t calls;
};

struct Snapshot {
    bool taken = false;
    std::vector<uint8_t> state;
    Plan plan;
    Place place;
    size_t out_size;
};

// Drives the decoder from `at` to the end of the entry. Before call number
// snapshot_at the state, the plan and the place are copied into *snap.
void drive(const std::vector<uint8_t>& packed, std::vector<uint8_t>& state, Plan plan, Place at,
           size_t max_calls, size_t snapshot_at, Snapshot* snap, Run& run,
           testing_support::Method11Model* model) {
    for (;;) {
        if (at.offset == at.chunk_len && !at.end_of_input) {
            // Next chunk, as the extractor reads input blocks; once the last
            // one is used up the calls go on with no input.
            at.chunk_start += at.chunk_len;
            size_t left = packed.size() - at.chunk_start;
            at.chunk_len = std::min(plan.span(), left);
            at.offset = 0;
            at.end_of_input = (at.chunk_len == 0 || at.chunk_start + at.chunk_len == packed.size()) ? 1 : 0;
        }
        if (snap && at.calls == snapshot_at && !snap->taken) {
            snap->taken = true;
            snap->state = state;
            snap->plan = plan;
            snap->place = at;
            snap->out_size = run.out.size();
        }
        if (at.calls++ >= max_calls) fail("too many calls: the decoder does not finish");
        size_t avail = at.chunk_len - at.offset;
        std::vector<uint8_t> in(packed.begin() + static_cast<long>(at.chunk_start + at.offset),
                                packed.begin() + static_cast<long>(at.chunk_start + at.chunk_len));
        uint16_t room = plan.room();
        std::vector<uint8_t> out(room);
        uint16_t ic = static_cast<uint16_t>(avail), oc = room;
        uint16_t r = method11::decoder_step(in.data(), &ic, out.data(), &oc,
                                            state.data(), at.end_of_input);
        if (ic > avail) fail("consumed more than offered");
        if (oc > room) fail("produced more than the room");
        bool done = (r & 0xFF) == 1;
        if (room > 60 && ic == 0 && oc == 0 && !done) fail("no progress");
        if (model) {
            auto want = model->step(in.data(), avail, room, at.end_of_input != 0);
            if (want.status != (r & 0xFF) || want.consumed != ic || want.out.size() != oc ||
                !std::equal(want.out.begin(), want.out.end(), out.begin()))
                fail("a call differs from the step-by-step model");
        }
        run.out.insert(run.out.end(), out.begin(), out.begin() + oc);
        at.offset += ic;
        if (done) {
            run.completed = true;
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t mode = data[0];
    Plan plan;
    plan.rng.s = static_cast<uint64_t>(data[1]) << 8 | data[2] | 0x10000u;
    static const unsigned spans[8] = {1, 2, 3, 7, 64, 512, 4096, 65024};
    plan.max_span = spans[data[3] & 7];
    plan.room_style = (data[3] >> 3) % 3;
    const uint8_t snapshot_call = data[4];
    const uint8_t fill = data[5];
    std::vector<uint8_t> packed(data + 6, data + size);

    if ((mode & 3) == 3) {
        // Packer mode: a sound stream, then one byte of it changed.
        if (packed.size() > 4096) return 0;
        std::vector<uint8_t> original = packed;
        packed = packer::method11_encode(original.data(), original.size());
        if (mode & 4) {
            size_t at = (static_cast<size_t>(data[1]) * 257 + data[2]) % packed.size();
            packed[at] = static_cast<uint8_t>(packed[at] ^ (mode | 1));
        } else {
            testing_support::Method11Decoded ref = testing_support::method11_reference_decode(packed);
            if (ref.output != original || ref.end != testing_support::Method11End::end_code)
                fail("packer stream does not restore its input");
        }
    }

    testing_support::Method11Decoded ref = testing_support::method11_reference_decode(packed);

    // Each call with room above 60 takes a byte or writes one; rooms of 60
    // or less may wait, at most about as often as the others.
    size_t max_calls = 2 * (packed.size() + ref.output.size()) + 64;
    if (plan.room_style == 2) max_calls *= 4;

    std::vector<uint8_t> state(state_size, fill);
    method11::decoder_init(state.data());
    Snapshot snap;
    Run run;
    Place start{0, 0, 0, 0, 0};
    testing_support::Method11Model model;
    drive(packed, state, plan, start, max_calls, snapshot_call, &snap, run, &model);
    if (!run.completed) fail("not completed");
    if (run.out != ref.output) fail("output differs from the reference decoder");

    if (snap.taken) {
        // The copy lives elsewhere; the original block is scribbled over so
        // that nothing can be found there.
        std::vector<uint8_t> moved = snap.state;
        std::memset(state.data(), 0x5A, state.size());
        Run rest;
        rest.out.assign(run.out.begin(), run.out.begin() + static_cast<long>(snap.out_size));
        drive(packed, moved, snap.plan, snap.place, max_calls, SIZE_MAX, nullptr, rest, nullptr);
        if (rest.out != run.out) fail("resuming from a copy of the state block gives other output");
    }
    return 0;
}
