#include "tests/support/decoder_driver.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace testing_support {

DrivePlan plan_whole(uint16_t room) {
    DrivePlan p;
    p.chunk = [](size_t) { return static_cast<size_t>(65024); };
    p.room = [room](size_t) { return room; };
    return p;
}

DrivePlan plan_constant(size_t chunk, uint16_t room) {
    DrivePlan p;
    p.chunk = [chunk](size_t) { return chunk; };
    p.room = [room](size_t) { return room; };
    return p;
}

DrivePlan plan_random(uint32_t seed, size_t max_chunk, uint16_t min_room, uint16_t max_room) {
    auto chunk_rng = std::make_shared<std::mt19937>(seed);
    auto room_rng = std::make_shared<std::mt19937>(seed ^ 0x9E3779B9u);
    DrivePlan p;
    p.chunk = [chunk_rng, max_chunk](size_t) {
        return std::uniform_int_distribution<size_t>(1, max_chunk)(*chunk_rng);
    };
    p.room = [room_rng, min_room, max_room](size_t) {
        return static_cast<uint16_t>(
            std::uniform_int_distribution<unsigned>(min_room, max_room)(*room_rng));
    };
    return p;
}

namespace {

// One call, with the input span and the room in buffers of exactly their
// size, so that a read or write outside them shows under AddressSanitizer.
// A fresh room each call also means the decoder cannot read back output.
bool call(const Decoder& d, const std::vector<uint8_t>& in, size_t offset, size_t left,
          uint16_t room, std::vector<uint8_t>& state, uint16_t end_of_input, DriveResult& r,
          size_t* consumed, bool* done) {
    std::vector<uint8_t> out(room, 0xCD);
    uint16_t in_count = static_cast<uint16_t>(left);
    uint16_t out_count = room;
    uint8_t* in_ptr = const_cast<uint8_t*>(in.data()) + offset;
    uint16_t result = d.step(platform::FarBytes{in_ptr}, &in_count, platform::FarBytes{out.data()},
                             &out_count, platform::FarBytes{state.data()}, end_of_input);
    ++r.calls;
    char why[160];
    if (in_count > left) {
        std::snprintf(why, sizeof why, "call %zu consumed %u of %zu", r.calls, in_count, left);
        r.violation = why;
        return false;
    }
    if (out_count > room) {
        std::snprintf(why, sizeof why, "call %zu produced %u into room %u", r.calls, out_count, room);
        r.violation = why;
        return false;
    }
    bool complete = (result & 0xFF) == 1;
    // The extractor offers at least 501 bytes of room; with that much room
    // every call must consume, produce or complete, or the extraction hangs.
    if (room >= 501 && in_count == 0 && out_count == 0 && !complete) {
        std::snprintf(why, sizeof why, "call %zu made no progress (input %zu, room %u, end %u)",
                      r.calls, left, room, end_of_input);
        r.violation = why;
        return false;
    }
    r.output.insert(r.output.end(), out.begin(), out.begin() + out_count);
    *consumed = in_count;
    r.consumed += in_count;
    *done = complete;
    return true;
}

}  // namespace

DriveResult drive(const Decoder& decoder, const std::vector<uint8_t>& packed, const DrivePlan& plan,
                  std::vector<uint8_t>* state) {
    std::vector<uint8_t> own_state;
    if (state == nullptr) {
        own_state.assign(plan.state_size, plan.state_fill);
        state = &own_state;
    }
    decoder.init(platform::FarBytes{state->data()});

    DriveResult r;
    size_t pos = 0;
    for (size_t n = 0;; ++n) {
        size_t len = std::min(std::max<size_t>(plan.chunk(n), 1), packed.size() - pos);
        std::vector<uint8_t> chunk(packed.begin() + pos, packed.begin() + pos + len);
        pos += len;
        uint16_t end_of_input = (len == 0 || pos == packed.size()) ? 1 : 0;
        size_t offset = 0;
        size_t left = len;
        do {
            if (r.calls >= plan.max_calls) {
                r.violation = "too many calls: the decoder does not finish";
                return r;
            }
            size_t consumed = 0;
            bool done = false;
            if (!call(decoder, chunk, offset, left, std::max<uint16_t>(plan.room(r.calls), 1),
                      *state, end_of_input, r, &consumed, &done))
                return r;
            if (done) {
                r.completed = true;
                return r;
            }
            if (plan.between) plan.between(*state);
            offset += consumed;
            left -= consumed;
        } while (left > 0);
    }
}

std::string hex(const std::vector<uint8_t>& bytes, size_t limit) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    if (bytes.size() > limit) s += " ...";
    return s;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

}  // namespace testing_support
