// Fuzz target for the method 10 decoder.
//
// The first six bytes of the fuzz input steer the run: a seed for the plans
// of input spans and rooms (and the call at which the block is moved), the
// byte the state block held before the entry, and a mode. In the raw modes
// (three in four) the rest of the input is the packed data, arbitrary. In
// the packer modes
// the rest is tiled, with changes drawn from the seed, into up to 64 KB of
// data for the method 10 packer, whose stream then has a few bytes damaged,
// or is cut short, or is left whole (and must then give the data back): so
// that short fuzz inputs reach a full dictionary, the reuse scan and the
// layout switches.
//
// The packed data is decoded the way the extraction loop does it, each span
// and each room placed at the very end of an allocation, so that
// AddressSanitizer sees a read past the span or a write past the room.
// Checked on every call: consumed <= offered, produced <= room, and progress
// (input used, output written or the entry ended), with the calls capped so
// that a hang shows as a failure. Checked on the whole:
// - the output equals that of the plain reference decoder;
// - the decoder keeps nothing outside its state block: a second run under
//   another plan moves the block to other memory at one call, fills the old
//   one with garbage, and goes on from the copy; its output is the same.
// Streams that expand to a lot are compared up to a cap of output.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decoders/method10.h"
#include "packer/method10_encoder.h"
#include "tests/support/method10_reference.h"

namespace {

constexpr size_t state_size = 40214;
constexpr size_t output_cap = 1 << 20;
constexpr size_t extractor_block = 65024;

[[noreturn]] void fail(const char* why, size_t call) {
    std::fprintf(stderr, "method10_fuzz: %s (call %zu)\n", why, call);
    std::abort();
}

// A small generator, so that a run is a pure function of the input.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Plan {
    Rng rng;
    uint32_t max_span;
    uint32_t room_kind;
    size_t move_at;  // call after which the block moves; 0 = never

    size_t span() { return 1 + rng.below(max_span); }
    uint16_t room() {
        switch (room_kind) {
        case 0: return static_cast<uint16_t>(1 + rng.below(16));
        case 1: return static_cast<uint16_t>(501 + rng.below(4096 - 500));  // the extractor's rooms
        default: return static_cast<uint16_t>(1 + rng.below(4096));
        }
    }
};

Plan make_plan(uint32_t seed, size_t move_at) {
    Plan p{Rng{seed * 0x9E3779B97F4A7C15ull + 1}, 0, 0, move_at};
    static const uint32_t spans[] = {1, 2, 3, 8, 64, 4096, extractor_block};
    p.max_span = spans[p.rng.below(7)];
    p.room_kind = p.rng.below(3);
    return p;
}

std::vector<uint8_t> run(const std::vector<uint8_t>& packed, uint8_t fill, Plan plan) {
    auto state = std::make_unique<std::vector<uint8_t>>(state_size, fill);
    method10::decoder_init(state->data());
    // One buffer for the spans and one for the rooms, each span and room
    // placed at the end of its buffer.
    std::unique_ptr<uint8_t[]> in_buf(new uint8_t[plan.max_span]);
    std::unique_ptr<uint8_t[]> room_buf(new uint8_t[4096]);
    std::vector<uint8_t> out;
    // Each call consumes, writes or ends the entry: the calls are bounded by
    // the bytes in and out.
    size_t max_calls = packed.size() + output_cap + 16;
    size_t calls = 0, pos = 0;
    for (;;) {
        size_t len = plan.span();
        if (len > packed.size() - pos) len = packed.size() - pos;
        uint8_t* chunk = in_buf.get() + plan.max_span - len;
        std::copy(packed.begin() + static_cast<long>(pos), packed.begin() + static_cast<long>(pos + len), chunk);
        pos += len;
        uint16_t end_of_input = pos == packed.size() ? 1 : 0;
        size_t offset = 0;
        do {
            if (++calls > max_calls) fail("too many calls", calls);
            uint16_t room = plan.room();
            uint8_t* room_at = room_buf.get() + 4096 - room;
            uint16_t in_count = static_cast<uint16_t>(len - offset);
            uint16_t out_count = room;
            uint16_t result = method10::decoder_step(chunk + offset, &in_count,
                                                     room_at, &out_count,
                                                     state->data(), end_of_input);
            if (in_count > len - offset) fail("consumed more than offered", calls);
            if (out_count > room) fail("wrote more than the room", calls);
            bool done = (result & 0xFF) == 1;
            if (!done && in_count == 0 && out_count == 0) fail("no progress", calls);
            out.insert(out.end(), room_at, room_at + out_count);
            if (done || out.size() >= output_cap) return out;
            offset += in_count;
            if (calls == plan.move_at) {
                auto moved = std::make_unique<std::vector<uint8_t>>(*state);
                for (uint8_t& b : *state) b = static_cast<uint8_t>(b * 7 + 0x5B);
                state = std::move(moved);
            }
        } while (offset < len);
    }
}

// The packer modes' data: the bytes given, tiled to a length drawn from the
// seed, each copy with a few bytes changed.
std::vector<uint8_t> tile(const uint8_t* data, size_t size, Rng& rng) {
    std::vector<uint8_t> out;
    if (size == 0) return out;
    size_t want = 1 + rng.below(64000);
    while (out.size() < want) {
        size_t at = out.size();
        out.insert(out.end(), data, data + size);
        for (uint32_t n = rng.below(4); n > 0; --n) out[at + rng.below(static_cast<uint32_t>(size))] = static_cast<uint8_t>(rng.next());
    }
    out.resize(want);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    uint8_t fill = data[4];
    uint8_t mode = data[5];
    data += 6;
    size -= 6;

    std::vector<uint8_t> packed, original;
    bool whole = false;
    if (mode % 4 != 3) {
        packed.assign(data, data + size);
    } else {
        Rng rng{seed + 0x51ED2701ull};
        original = tile(data, size, rng);
        packed = packer::method10_encode(original.data(), original.size());
        switch (mode / 4 % 4) {
        case 0: whole = true; break;
        case 1: packed.resize(rng.below(static_cast<uint32_t>(packed.size()) + 1)); break;
        default:
            for (uint32_t n = 1 + rng.below(3); n > 0 && !packed.empty(); --n) {
                packed[rng.below(static_cast<uint32_t>(packed.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
            }
            break;
        }
    }

    testing_support::Method10Reference ref = testing_support::method10_reference_decode(packed, fill, output_cap);
    std::vector<uint8_t> a = run(packed, fill, make_plan(seed, 0));
    std::vector<uint8_t> b = run(packed, fill, make_plan(seed ^ 0xA5A5A5A5u, 1 + (seed >> 8) % 64));

    auto same = [](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        if (x.size() >= output_cap && y.size() >= output_cap) {
            return std::equal(x.begin(), x.begin() + output_cap, y.begin());
        }
        return x == y;
    };
    if (!same(a, ref.output)) fail("output differs from the reference decoder", 0);
    if (!same(b, a)) fail("output differs after the block moved", 0);
    if (whole && a != original) fail("the packer's stream does not give its data back", 0);
    return 0;
}
