// The spill: streams read back exactly what was written, across chunk
// boundaries and from any offset; chunks given back are used again, so the
// file holds no more than the streams alive at once.
#include "packer/spill.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "tests/packer/test_data.h"
#include "tests/support/case_name.h"

namespace {

using packer::Spill;
using packer::SpillStream;
using packer::SpillWriter;
using packer_test::Bytes;

// Random or constant bytes go through a SpillWriter into a SpillStream, are read back, and the
// Spill's count of chunks shows what the streams hold. The order is put, then finish, then read;
// several streams may share one Spill, even while threads write them. Sizes are given in terms of
// the chunk size, so the cases stay on its boundaries if that size changes.
constexpr size_t chunk = Spill::chunk_size;

// piece must be above zero even for the empty case, since the writing loop steps by it.
struct SizeCase {
    const char* name;
    size_t size;
    size_t piece;  // bytes per put
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SpillSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SpillSizes, ReadsBackWhatWasWritten) {
    const SizeCase& c = GetParam();
    Spill spill("");
    const Bytes data = packer_test::random_bytes(c.size, static_cast<uint32_t>(c.size));
    SpillStream stream;
    {
        SpillWriter w(spill, stream);
        // The last put is cut to what is left: chunk + 1 bytes in pieces of 4096 do not end on a
        // full piece.
        for (size_t at = 0; at < data.size(); at += c.piece) w.put(data.data() + at, std::min(c.piece, data.size() - at));
        w.finish();
    }
    ASSERT_EQ(stream.size(), data.size());
    Bytes whole(data.size());
    stream.read(0, whole.data(), whole.size());
    EXPECT_EQ(whole, data);
    // Ranges that start and end on either side of chunk boundaries.
    for (size_t at : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk - 3}) {
        // An offset equal to the size is let through and makes a read of zero bytes at the end, as
        // at 1 in the one-byte case.
        if (at > data.size()) continue;
        // From chunk - 1, a full range takes the last byte of one chunk, the whole next chunk and
        // six bytes of a third.
        const size_t n = std::min<size_t>(data.size() - at, chunk + 7);
        Bytes part(n);
        stream.read(at, part.data(), n);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + static_cast<long>(at))) << at;
    }
    Bytes copied;
    packer::VectorSink sink(copied);
    stream.copy_to(sink);
    EXPECT_EQ(copied, data);
    // Rounded up: 3 * chunk + 5 bytes occupy four chunks, and an empty stream none.
    EXPECT_EQ(spill.chunks_in_use(), (data.size() + chunk - 1) / chunk);
    stream.clear();
    EXPECT_EQ(spill.chunks_in_use(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Spill, SpillSizes,
                         ::testing::Values(SizeCase{"empty", 0, 1}, SizeCase{"one_byte", 1, 1},
                                           SizeCase{"chunk_less_one", chunk - 1, 1000},
                                           SizeCase{"one_chunk", chunk, chunk},
                                           SizeCase{"chunk_and_one", chunk + 1, 4096},
                                           SizeCase{"three_chunks_odd_pieces", 3 * chunk + 5, 777},
                                           SizeCase{"pieces_larger_than_chunks", 5 * chunk + 11, 3 * chunk + 1}),
                         test_support::CaseName());

TEST(Spill, ReadingPastTheEndIsRefused) {
    Spill spill("");
    SpillStream stream;
    SpillWriter w(spill, stream);
    const Bytes data(100, 7);
    w.put(data.data(), data.size());
    w.finish();
    uint8_t b[2];
    // Byte 99 is the last one, so a read of two from there passes the end by a single byte.
    EXPECT_THROW(stream.read(99, b, 2), packer::PackError);
}

TEST(Spill, ChunksGivenBackAreUsedAgain) {
    // Streams written and dropped one after the other, as the packer's
    // snapshots and candidates are: the file never holds more than the
    // largest at once.
    Spill spill("");
    const Bytes data = packer_test::random_bytes(4 * chunk, 1);
    for (int round = 0; round < 20; ++round) {
        // The stream ends with each round and gives its four chunks back; were they kept, twenty
        // rounds would reach 80.
        SpillStream s;
        SpillWriter w(spill, s);
        w.put(data.data(), data.size());
        w.finish();
    }
    EXPECT_EQ(spill.chunks_in_use(), 0u);
    EXPECT_EQ(spill.chunks_at_most(), 4u);
}

TEST(Spill, StreamsWrittenFromManyThreadsAtOnce) {
    Spill spill("");
    constexpr int threads = 8;
    // Sized before the threads start, so no stream moves while a writer refers to it. The threads
    // share the Spill, but each has its own stream and writer.
    std::vector<SpillStream> streams(threads);
    std::vector<Bytes> data;
    // A different seed for each thread makes a chunk that lands in the wrong stream show up as
    // wrong bytes.
    for (int t = 0; t < threads; ++t) data.push_back(packer_test::random_bytes(3 * chunk + 100 * t, 10 + t));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            SpillWriter w(spill, streams[t]);
            for (size_t at = 0; at < data[t].size(); at += 1000)
                w.put(data[t].data() + at, std::min<size_t>(1000, data[t].size() - at));
            w.finish();
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        Bytes back(streams[t].size());
        streams[t].read(0, back.data(), back.size());
        EXPECT_EQ(back, data[t]) << t;
    }
}

TEST(Spill, MovedStreamKeepsItsChunks) {
    Spill spill("");
    SpillStream a;
    {
        SpillWriter w(spill, a);
        const Bytes data(chunk + 1, 3);
        w.put(data.data(), data.size());
        w.finish();
    }
    SpillStream b = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), chunk + 1);
    // The move hands the chunks over without copying them: chunk + 1 bytes still take two.
    EXPECT_EQ(spill.chunks_in_use(), 2u);
    // Assigning an empty stream must release what b held before.
    b = SpillStream();
    EXPECT_EQ(spill.chunks_in_use(), 0u);
}

}  // namespace
