/*
 * Runs a decoder over a whole packed stream, with a plan choosing how much input and output room
 * each call gets. The two feed_decoder overloads differ only in how they obtain packed bytes: each
 * wraps that in a callback and leaves the loop to feed. There, Rooms supplies the output room, the
 * decoder's counts are checked, and only then does Rooms take the output, for the sink at once or
 * when its block fills up. Rooms and the loop share one DriveResult, whose call count selects the
 * next room and which records a refusal by the sink.
 */
#include "packer/stream_decoder.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "extractor/extract.h"

namespace packer {

// Leaves room unset, which is what makes Rooms use its output block and lets the in-memory feed
// pass chunks without copying.
DrivePlan plan_extractor() {
    DrivePlan p;
    p.chunk = [](size_t) { return size_t{65024}; };
    return p;
}

DrivePlan plan_whole(uint16_t room) {
    DrivePlan p;
    p.chunk = [](size_t) { return size_t{65024}; };
    p.room = [room](size_t) { return room; };
    return p;
}

DrivePlan plan_constant(size_t chunk, uint16_t room) {
    DrivePlan p;
    p.chunk = [chunk](size_t) { return chunk; };
    p.room = [room](size_t) { return room; };
    return p;
}

// Copies of the plan share the generators, so a second feed continues the sequences instead of
// repeating them; build a new plan from the same seed to replay a run. Chunks and rooms draw from
// separate generators, so the number of calls made does not shift the chunk sizes. max_chunk must
// be at least 1, and min_room no more than max_room.
DrivePlan plan_random(uint32_t seed, size_t max_chunk, uint16_t min_room, uint16_t max_room) {
    auto chunk_rng = std::make_shared<std::mt19937>(seed);
    auto room_rng = std::make_shared<std::mt19937>(seed ^ 0x9E3779B9u);
    DrivePlan p;
    p.chunk = [chunk_rng, max_chunk](size_t) {
        return std::uniform_int_distribution<size_t>(1, max_chunk)(*chunk_rng);
    };
    p.room = [room_rng, min_room, max_room](size_t) {
        return static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(min_room, max_room)(*room_rng));
    };
    return p;
}

namespace {

// Where the decoder writes: a fresh buffer per call, or the output block.
class Rooms {
public:
    Rooms(const DrivePlan& plan, const Sink& sink, DriveResult& r)
        : plan_(plan), sink_(sink), r_(r), block_(plan.room ? 0 : plan.output_block) {}

    // The room for the next call; false when the sink refused what was
    // written out to make it.
    bool next(uint8_t*& at, uint16_t& room) {
        if (plan_.room) {
            room = std::max<uint16_t>(plan_.room(r_.calls), 1);
            fresh_ = std::make_unique<uint8_t[]>(room);
            std::fill(fresh_.get(), fresh_.get() + room, 0xCD);
            at = fresh_.get();
            return true;
        }
        // With a block of 65,024 bytes and a threshold of 500, a fill of 64,523 leaves 501 bytes,
        // which are still offered; at 64,524 the block is flushed first and the whole of it is
        // free again.
        if (block_.size() - fill_ <= extractor::flush_threshold && !flush()) return false;
        room = static_cast<uint16_t>(std::min<size_t>(block_.size() - fill_, extractor::max_room));
        at = block_.data() + fill_;
        return true;
    }

    // What the call wrote; false when the sink refused it.
    bool wrote(const uint8_t* at, uint16_t count) {
        // A fresh buffer is replaced on the next call, so its bytes must go out now.
        if (plan_.room) return deliver(at, count);
        fill_ += count;
        return true;
    }

    bool flush() {
        const bool ok = deliver(block_.data(), fill_);
        fill_ = 0;
        return ok;
    }

private:
    // An empty sink accepts everything, and a count of 0 never reaches the sink, so a call without
    // output cannot stop the feed.
    bool deliver(const uint8_t* bytes, size_t count) {
        if (count == 0 || !sink_ || sink_(bytes, count)) return true;
        r_.stopped = true;
        return false;
    }

    const DrivePlan& plan_;
    const Sink& sink_;
    DriveResult& r_;
    std::vector<uint8_t> block_;
    size_t fill_ = 0;
    std::unique_ptr<uint8_t[]> fresh_;  // exactly the room, so that a write past it shows
};

// Puts the call number before the values in each message, counted from 1 because feed has already
// raised r.calls. A format with fewer places ignores c. Returns false so that the check can return
// it directly.
bool set_violation(DriveResult& r, const char* format, size_t a, size_t b, size_t c = 0) {
    char why[160];
    std::snprintf(why, sizeof why, format, r.calls, a, b, c);
    r.violation = why;
    return false;
}

// The decoder's side of the contract for the call just made.
bool keeps_contract(DriveResult& r, uint16_t consumed, size_t available, uint16_t produced, uint16_t room,
                    bool complete, uint16_t end_of_input) {
    // Must hold before feed subtracts consumed from what is left, which would otherwise wrap to a
    // huge count.
    if (consumed > available) return set_violation(r, "call %zu consumed %zu of %zu", consumed, available);
    if (produced > room) return set_violation(r, "call %zu produced %zu into room %zu", produced, room);
    // The extractor offers at least 501 bytes of room; with that much room
    // every call must consume, produce or complete, or the extraction hangs.
    if (room >= extractor::flush_threshold + 1 && consumed == 0 && produced == 0 && !complete)
        return set_violation(r, "call %zu made no progress (input %zu, room %zu, end %zu)", available, room,
                             end_of_input);
    return true;
}

}  // namespace

namespace {

// The len packed bytes at pos, wherever the caller keeps them; null when
// they cannot be had.
using ChunkAt = std::function<const uint8_t*(size_t pos, size_t len)>;

// The outer loop fetches chunks and the inner one repeats the decoder on what it left unused.
// Neither ends because the input has run out: the feed returns on completion, a refusal, a failed
// read, a broken contract or the call limit.
DriveResult feed(const decoders::Decoder& decoder, size_t size, const ChunkAt& chunk_at, const DrivePlan& plan,
                 const Sink& sink, std::vector<uint8_t>* state) {
    std::vector<uint8_t> own_state;
    if (state == nullptr) {
        own_state.assign(plan.state_size, plan.state_fill);
        state = &own_state;
    }
    decoder.decoder_init(state->data());

    DriveResult r;
    Rooms rooms(plan, sink, r);
    size_t pos = 0;
    for (size_t n = 0;; ++n) {
        // At least one byte while any remain, and 0 after that: 100,000 bytes in chunks of 65,024
        // give 65,024, 34,976, then 0 on every further round.
        const size_t len = std::min(std::max<size_t>(plan.chunk(n), 1), size - pos);
        const uint8_t* chunk = chunk_at(pos, len);
        if (chunk == nullptr) {
            r.read_failed = true;
            return r;
        }
        pos += len;
        // In that example the flag is already 1 for the 34,976 bytes, or, with end_of_input_late,
        // only from the first empty chunk on.
        const uint16_t end_of_input = (len == 0 || (pos == size && !plan.end_of_input_late)) ? 1 : 0;
        size_t offset = 0;
        size_t left = len;
        // The body runs once even for an empty chunk; this is how the decoder gets further room
        // for output it still holds after the input is gone.
        do {
            if (r.calls >= plan.max_calls) {
                r.violation = "too many calls: the decoder does not finish";
                return r;
            }
            uint8_t* at;
            uint16_t room;
            if (!rooms.next(at, room)) return r;
            // Both counts go in as what is offered and come back as what was used.
            uint16_t in_count = static_cast<uint16_t>(left);
            uint16_t out_count = room;
            const uint16_t result =
                decoder.decoder_step(chunk + offset, &in_count, at, &out_count, state->data(), end_of_input);
            ++r.calls;
            const bool complete = decoders::entry_complete(result);
            // Checked before the totals change or the sink sees anything, so a call that breaks
            // the contract adds nothing to either.
            if (!keeps_contract(r, in_count, left, out_count, room, complete, end_of_input)) return r;
            r.consumed += in_count;
            r.produced += out_count;
            if (!rooms.wrote(at, out_count)) return r;
            if (complete) {
                r.completed = true;
                r.completed_by_itself = end_of_input == 0;
                (void)rooms.flush();  // a refusal shows in r.stopped
                return r;
            }
            if (plan.between) plan.between(*state);
            offset += in_count;
            left -= in_count;
        } while (left > 0);
    }
}

}  // namespace

DriveResult feed_decoder(const decoders::Decoder& decoder, const uint8_t* packed, size_t size,
                         const DrivePlan& plan, const Sink& sink, std::vector<uint8_t>* state) {
    std::unique_ptr<uint8_t[]> copy;  // a fresh-room plan's chunk, exactly its size
    return feed(
        decoder, size,
        [&](size_t pos, size_t len) -> const uint8_t* {
            if (!plan.room) return packed + pos;
            // An empty chunk still yields a non-null pointer, which feed needs, as it takes null
            // for a failed read.
            copy = std::make_unique<uint8_t[]>(len);
            std::copy(packed + pos, packed + pos + len, copy.get());
            return copy.get();
        },
        plan, sink, state);
}

DriveResult feed_decoder(const decoders::Decoder& decoder, size_t size, const Source& read, const DrivePlan& plan,
                         const Sink& sink, std::vector<uint8_t>* state) {
    std::unique_ptr<uint8_t[]> buffer;  // a fresh-room plan's chunk exactly its size, else reused
    size_t capacity = 0;
    return feed(
        decoder, size,
        [&](size_t pos, size_t len) -> const uint8_t* {
            // The test for a missing buffer matters when size is 0: len does not exceed capacity
            // then, yet a null pointer would count as a failed read. The source is asked for 0
            // bytes at the end of the data too, and must answer true.
            if (plan.room || len > capacity || !buffer) {
                buffer = std::make_unique<uint8_t[]>(len);
                capacity = len;
            }
            return read(pos, buffer.get(), len) ? buffer.get() : nullptr;
        },
        plan, sink, state);
}

Expanded expand_stream(uint8_t method, const uint8_t* packed, size_t size, size_t limit) {
    Expanded out{{}, false};
    const decoders::Decoder* decoder = decoders::decoder_for(method);
    if (decoder == nullptr) return out;
    // Passing a state block means the plan's state_size and state_fill are not used here.
    std::vector<uint8_t> state(decoders::decoder_state_size(), 0);
    const DriveResult r = feed_decoder(*decoder, packed, size, plan_extractor(),
                                       [&](const uint8_t* bytes, size_t count) {
                                           out.bytes.insert(out.bytes.end(), bytes, bytes + count);
                                           // Exactly limit bytes are still accepted; the test
                                           // follows the append, so the output that crosses the
                                           // limit is kept in out.bytes.
                                           return out.bytes.size() <= limit;
                                       },
                                       &state);
    out.complete = r.completed;
    return out;
}

}  // namespace packer
