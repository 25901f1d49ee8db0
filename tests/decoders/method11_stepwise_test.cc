// The decoder against a plain model of its steps, call by call: the same
// status, bytes taken and written, and the same kept state (resume point,
// bit buffer, the fields of that resume point, window, position) after every
// call, for every split of input and room. This pins the fast loop to the
// byte-at-a-time load rules: a fault there can give the right bytes with
// the wrong counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoders/method11.h"
#include "decoders/method11_state.h"
#include "packer/method11_encoder.h"
#include "tests/support/method11_stepwise.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs decoder and model side by side on the same random spans and rooms; gives "" when they agree
// up to status 1, otherwise the first difference. Spans and rooms must fit 16 bits, since the
// decoder's counts are uint16_t, and max_room must not be below min_room.
std::string compare_runs(const Bytes& packed, uint32_t seed, size_t max_span, uint16_t min_room, uint16_t max_room) {
    std::mt19937 rng(seed);
    // The state starts as a nonzero fill (77, 154 or 231 for seeds 1 to 3), so a field that
    // decoder_init leaves unset does not pass for zero.
    Bytes state(40214, static_cast<uint8_t>(seed * 77));
    method11::decoder_init(state.data());
    const auto& s = *reinterpret_cast<const method11::Method11State*>(state.data());
    testing_support::Method11Model model;
    size_t chunk_start = 0, chunk_len = 0, offset = 0;
    bool eoi = false;
    for (size_t call = 0; call < 1'000'000; ++call) {
        // A new span is cut only when the last one is used up; bytes not taken are offered again.
        // End of input is announced together with the last span, not in an extra empty call, and
        // then stays set.
        if (offset == chunk_len && !eoi) {
            chunk_start += chunk_len;
            chunk_len = std::min<size_t>(1 + rng() % max_span, packed.size() - chunk_start);
            offset = 0;
            eoi = chunk_len == 0 || chunk_start + chunk_len == packed.size();
        }
        uint16_t room = static_cast<uint16_t>(min_room + rng() % (max_room - min_room + 1u));
        size_t avail = chunk_len - offset;
        Bytes in(packed.begin() + static_cast<long>(chunk_start + offset),
                 packed.begin() + static_cast<long>(chunk_start + chunk_len));
        Bytes out(room);
        // Both counts go in as the bytes available and come back as the bytes taken and written.
        uint16_t ic = static_cast<uint16_t>(avail), oc = room;
        uint16_t status = method11::decoder_step(in.data(), &ic, out.data(),
                                                 &oc, state.data(), eoi ? 1 : 0) & 0xFF;
        out.resize(oc);
        auto want = model.step(in.data(), avail, room, eoi);
        std::string at = "call " + std::to_string(call) + " (span " + std::to_string(avail) + ", room " +
                         std::to_string(room) + "): ";
        if (status != want.status) return at + "status " + std::to_string(status) + ", model " + std::to_string(want.status);
        if (ic != want.consumed) return at + "took " + std::to_string(ic) + ", model " + std::to_string(want.consumed);
        if (out != want.out) return at + "wrote other bytes";
        // The kept state is not compared after the final call. Cut and damaged streams must get
        // here too, or the run ends in "too many calls".
        if (status == 1) return "";
        if (s.resume_at != model.resume_at) return at + "resume_at " + std::to_string(s.resume_at) + ", model " + std::to_string(model.resume_at);
        if (s.position != model.position) return at + "position";
        // The resume point decides what a field means, so each is compared only where it is in
        // use: count holds the entries left at 3, the node at 4 and low_bits at 8, while width is
        // the entry width at 3 and the match length from 6 on.
        int m = model.resume_at;
        if (m >= 3) {
            if (s.bit_count != model.bit_count) return at + "bit_count " + std::to_string(s.bit_count) + ", model " + std::to_string(model.bit_count);
            if (s.bit_buffer != (model.bit_buffer & 0xFFFFu)) return at + "bit_buffer";
        }
        if (m == 3 && (s.count != model.entries_left || s.width != model.entry_width || s.extra != model.held))
            return at + "table fields";
        if (m == 4 && s.count != model.node) return at + "node";
        if (m >= 6 && s.width != model.match_length) return at + "match_length";
        if (m == 8 && (s.extra != model.distance_high || s.count != model.low_bits)) return at + "distance fields";
        if (m >= 4 && std::memcmp(s.window, model.window.data(), 8192) != 0) return at + "window";
        offset += ic;
    }
    return "too many calls";
}

std::vector<std::pair<std::string, Bytes>> streams() {
    std::vector<std::pair<std::string, Bytes>> v;
    std::mt19937 rng(42);
    std::string text;
    while (text.size() < 60000) text += "alpha beta gamma " + std::to_string(rng() % 5000) + (rng() % 7 ? " " : "\n");
    Bytes t(text.begin(), text.end());
    v.push_back({"text", packer::method11_encode(t.data(), t.size())});
    Bytes bin(20000);
    // Blocks of 256 bytes alternate: offsets 0 to 255 take any value, 256 to 511 only 0 to 6.
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>(rng() % (i % 512 < 256 ? 256 : 7));
    v.push_back({"binary", packer::method11_encode(bin.data(), bin.size())});
    Bytes cut = v[0].second;
    // Drops the last third and the end code with it, so the input runs out in mid-stream.
    cut.resize(cut.size() * 2 / 3);
    v.push_back({"cut", cut});
    Bytes damaged = v[1].second;
    // Flips four bits in bytes 400, 1397, 2394 and so on, leaving the start of the stream as it
    // was.
    for (size_t i = 400; i < damaged.size(); i += 997) damaged[i] ^= 0x5A;
    v.push_back({"damaged", damaged});
    Bytes table_damaged = v[0].second;
    table_damaged[20] ^= 0xFF;
    v.push_back({"damaged table", table_damaged});
    return v;
}

TEST(Method11Stepwise, SameCountsAndStateAsTheModelOnEveryCall) {
    struct Plan {
        size_t max_span;
        uint16_t min_room, max_room;
    };
    // Spans go from single bytes to nearly 64 KB. The two plans with rooms from 1 can offer less
    // room than a match of 60 needs. With five streams and three seeds this makes 105 runs.
    const Plan plans[] = {{1, 61, 200}, {3, 61, 4096}, {9, 1, 300}, {40, 501, 4096},
                          {1000, 61, 4096}, {65024, 4096, 4096}, {65024, 1, 80}};
    for (const auto& [name, packed] : streams())
        for (const Plan& p : plans)
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                std::string why = compare_runs(packed, seed, p.max_span, p.min_room, p.max_room);
                EXPECT_EQ(why, "") << name << ", spans up to " << p.max_span << ", rooms " << p.min_room << ".."
                                   << p.max_room << ", seed " << seed;
            }
}

}  // namespace
