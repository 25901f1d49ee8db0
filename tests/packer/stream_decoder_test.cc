// The host feeding loop's extractor plan: the rooms it offers and when it
// writes the output block out, as the extraction loop does (written out at
// 500 bytes or fewer free, rooms of what is free up to 4,096), with the
// output reaching the sink in blocks; and the decoder's side of the
// contract checked on every call.
#include "packer/stream_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace {

// A decoder that writes what a script says on each call, takes no input,
// and completes after the script's last call. Its bytes count up, so that
// the sink's blocks show whether anything was lost or doubled.
struct Script {
    std::vector<uint16_t> writes;  // bytes written on call n (cut to the room)
    std::vector<uint16_t> rooms;   // the rooms it was offered
    size_t call = 0;
    uint8_t next = 0;
};
Script* script = nullptr;

void scripted_init(platform::StateBlock) {}

uint16_t scripted_step(platform::input_ptr<const uint8_t>, uint16_t* input_count, platform::OutputBlock output,
                       uint16_t* output_count, platform::StateBlock, uint16_t) {
    Script& s = *script;
    s.rooms.push_back(*output_count);
    const uint16_t n = std::min(s.writes[s.call], *output_count);
    for (uint16_t i = 0; i < n; ++i) output[i] = s.next++;
    *input_count = 0;
    *output_count = n;
    return ++s.call == s.writes.size() ? decoders::step_complete : decoders::step_again;
}

const decoders::Decoder scripted{0, scripted_init, scripted_step};

struct RoomCase {
    const char* name;
    size_t output_block;
    std::vector<uint16_t> writes;
    std::vector<uint16_t> rooms;   // offered, call by call
    std::vector<size_t> blocks;    // sizes the sink receives, in order
};

class ExtractorRooms : public ::testing::TestWithParam<RoomCase> {};

TEST_P(ExtractorRooms, AsTheExtractionLoopOffersThem) {
    const RoomCase& c = GetParam();
    Script s{c.writes, {}, 0, 0};
    script = &s;
    packer::DrivePlan plan = packer::plan_extractor();
    plan.output_block = c.output_block;
    std::vector<size_t> blocks;
    std::vector<uint8_t> out;
    const uint8_t packed[1] = {0};
    const packer::DriveResult r = packer::feed_decoder(
        scripted, packed, 0, plan,
        [&](const uint8_t* bytes, size_t count) {
            blocks.push_back(count);
            out.insert(out.end(), bytes, bytes + count);
            return true;
        });
    script = nullptr;
    EXPECT_EQ(r.violation, "");
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(s.rooms, c.rooms);
    EXPECT_EQ(blocks, c.blocks);
    ASSERT_EQ(out.size(), r.produced);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    StreamDecoder, ExtractorRooms,
    ::testing::Values(
        // 1,000 - 499 = 501 free: not written out, the next room is 501.
        // Then 500 free: written out before the next call.
        RoomCase{"written_out_at_500_free_not_501", 1000, {499, 1, 7}, {1000, 501, 1000}, {500, 7}},
        // Rooms stop at 4,096 however much is free.
        RoomCase{"rooms_up_to_4096", 65024, {4096, 4096, 10}, {4096, 4096, 4096}, {8202}},
        // A full room leaves 0 free: written out, the whole block offered.
        RoomCase{"full_block_written_out", 600, {600, 600, 0}, {600, 600, 600}, {600, 600}}),
    test_support::CaseName());

TEST(StreamDecoder, SinkThatRefusesStopsTheFeed) {
    Script s{{600, 600, 600, 600}, {}, 0, 0};
    script = &s;
    packer::DrivePlan plan = packer::plan_extractor();
    plan.output_block = 600;
    size_t taken = 0;
    const uint8_t packed[1] = {0};
    const packer::DriveResult r =
        packer::feed_decoder(scripted, packed, 0, plan, [&](const uint8_t*, size_t count) {
            taken += count;
            return taken < 1200;
        });
    script = nullptr;
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(taken, 1200u);
    EXPECT_EQ(s.call, 2u) << "no call after the sink refused";
}

// A decoder that writes past the room it is offered.
uint16_t overrunning_step(platform::input_ptr<const uint8_t>, uint16_t* input_count, platform::OutputBlock,
                          uint16_t* output_count, platform::StateBlock, uint16_t) {
    *input_count = 0;
    *output_count = static_cast<uint16_t>(*output_count + 1);
    return decoders::step_again;
}

TEST(StreamDecoder, ACallThatDoesNothingIsAViolation) {
    Script s{{0, 5}, {}, 0, 0};
    script = &s;
    const uint8_t packed[1] = {0};
    const packer::DriveResult r = packer::feed_decoder(scripted, packed, 0, packer::plan_extractor(), nullptr);
    script = nullptr;
    EXPECT_EQ(r.violation, "call 1 made no progress (input 0, room 4096, end 1)");
    EXPECT_FALSE(r.completed);
}

TEST(StreamDecoder, ProducingMoreThanTheRoomIsAViolation) {
    const decoders::Decoder overrunning{0, scripted_init, overrunning_step};
    const uint8_t packed[1] = {0};
    const packer::DriveResult r = packer::feed_decoder(overrunning, packed, 0, packer::plan_extractor(), nullptr);
    EXPECT_EQ(r.violation, "call 1 produced 4097 into room 4096");
    EXPECT_FALSE(r.completed);
}

}  // namespace
