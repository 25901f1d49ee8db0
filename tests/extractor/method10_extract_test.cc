// Method 10 entries through the whole extractor on FakeServices, packed by
// our encoder: entries of every kind and size with their transcripts and
// bytes, small memory (small blocks, rooms from 501 bytes), one state block
// shared with method 11 entries, bytes behind the end code, and damaged or
// cut data, which the CRC check reports while the next entry is extracted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/extractor/packed_entries.h"
#include "tests/extractor/sfx_harness.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

std::string words(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* w[] = {"ledger ", "entry ", "total ", "\r\n", "1994 ", "account ", "SCRIBX ", "disk "};
    std::string s;
    while (s.size() < n) s += w[rng() % 8];
    s.resize(n);
    return s;
}

std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Runs of every length and the run marker 0x90 alone and in runs.
std::string runs(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += std::string(1 + rng() % 600, rng() % 3 == 0 ? '\x90' : static_cast<char>(rng() % 4));
    s.resize(n);
    return s;
}

struct File {
    std::string name, data;
};

std::vector<File> sample_files() {
    return {{"EMPTY.TXT", ""},
            {"ONE.TXT", "x"},
            {"MARKER.BIN", "\x90"},
            {"SMALL.TXT", words(700, 1)},
            {"TEXT.TXT", words(300000, 2)},
            {"RUNS.BIN", runs(120000, 3)},
            {"NOISE.BIN", noise(90000, 4)},
            {"SPACES.TXT", std::string(70000, ' ')}};
}

TEST(Method10Extract, EntriesOfEveryKind) {
    FakeServices dos;
    ArchiveBuilder a;
    std::string want;
    for (const File& f : sample_files()) {
        add(a, 10, f.name, f.data);
        want += expanded(f.name);
    }
    a.end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, want);
    for (const File& f : sample_files()) EXPECT_EQ(dos.contents("C:\\" + f.name), f.data) << f.name;
}

TEST(Method10Extract, LittleMemoryGivesSmallBlocks) {
    // Blocks of about 1,500 bytes: the output block is emptied often and
    // the rooms offered are small (501 and more); the bytes do not change.
    FakeServices dos;
    dos.set_largest_free(2514 + 1000);
    ArchiveBuilder a;
    std::string data = words(150000, 5) + runs(50000, 6);
    add(a, 10, "SMALLMEM.TXT", data).end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, expanded("SMALLMEM.TXT"));
    EXPECT_EQ(dos.contents("C:\\SMALLMEM.TXT"), data);
}

TEST(Method10Extract, SharesTheStateBlockWithMethod11) {
    // Method 11 leaves its state in the first 9,462 bytes of the block, and
    // method 10 leaves all of it: neither may take anything from the other.
    FakeServices dos;
    ArchiveBuilder a;
    const std::vector<std::pair<int, File>> files = {
        {10, {"A.TXT", words(40000, 7)}}, {11, {"B.TXT", words(30000, 8)}}, {10, {"C.BIN", runs(20000, 9)}},
        {2, {"D.TXT", "stored"}},          {10, {"E.TXT", words(9000, 10)}}, {11, {"F.BIN", noise(5000, 11)}},
        {10, {"G.BIN", noise(5000, 12)}}};
    std::string want;
    for (const auto& [method, f] : files) {
        add(a, method, f.name, f.data);
        want += expanded(f.name);
    }
    a.end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, want);
    for (const auto& [method, f] : files) EXPECT_EQ(dos.contents("C:\\" + f.name), f.data) << f.name;
}

TEST(Method10Extract, BytesBehindTheEndCodeAreNotLookedAt) {
    // The decoder ends the entry at the end code; the rest of packed_size
    // is passed over and the next header found behind it.
    FakeServices dos;
    ArchiveBuilder a;
    std::string data = words(5000, 13);
    std::string body = packed(10, data) + std::string(3000, '\x1A');
    add(a, 10, "TAIL.TXT", data, &body);
    add(a, 2, "NEXT.TXT", "next").end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, expanded("TAIL.TXT") + expanded("NEXT.TXT"));
    EXPECT_EQ(dos.contents("C:\\TAIL.TXT"), data);
}

// Damaged data: one flipped byte at several places, or the data cut short.
// The entry ends, the CRC check reports it and deletes the file, and the
// next entry is extracted.
TEST(Method10Extract, DamageIsReportedByTheCrc) {
    std::string data = words(60000, 14) + noise(3000, 15) + runs(20000, 16);
    std::string body = packed(10, data);
    std::vector<std::string> damages;
    for (size_t at : {size_t{0}, size_t{1}, body.size() / 3, body.size() / 2, body.size() - 2}) {
        std::string d = body;
        d[at] = static_cast<char>(d[at] ^ 0x5A);
        damages.push_back(d);
    }
    damages.push_back(body.substr(0, body.size() / 2));
    for (size_t i = 0; i < damages.size(); ++i) {
        FakeServices dos;
        ArchiveBuilder a;
        add(a, 10, "BAD.TXT", data, &damages[i]);
        add(a, 10, "NEXT.TXT", "the next entry").end_marker();
        ASSERT_EQ(run_sfx(dos, a.bytes()), 1) << "damage " << i;
        EXPECT_EQ(dos.find("C:\\BAD.TXT"), nullptr) << "damage " << i;
        EXPECT_NE(dos.transcript.find("CRC mismatch, file damaged.\r\n"), std::string::npos) << "damage " << i;
        EXPECT_EQ(dos.contents("C:\\NEXT.TXT"), "the next entry") << "damage " << i;
        const std::string tail = expanded("NEXT.TXT");
        ASSERT_GE(dos.transcript.size(), tail.size());
        EXPECT_EQ(dos.transcript.substr(dos.transcript.size() - tail.size()), tail) << "damage " << i;
    }
}

}  // namespace
