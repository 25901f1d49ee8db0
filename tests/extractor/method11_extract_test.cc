// Method 11 entries through the whole extractor on FakeServices: archives
// of method 11 entries alone and mixed with stored and method 10 entries,
// one state block for all of them and never cleared between entries, and
// damaged method 11 data, which ends the entry (no hang) and is reported by
// the CRC check.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "packer/method10_encoder.h"
#include "tests/extractor/packed_entries.h"
#include "tests/extractor/sfx_harness.h"
#include "tests/support/bit_writer.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

std::string sample(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"ledger ", "entry ", "total ", "\r\n", "1994 ", "account ", "\x01\x02", "SCRIBX "};
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

TEST(Method11Extract, EntriesOfAllSizes) {
    FakeServices dos;
    ArchiveBuilder a;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"EMPTY.TX", ""},       {"ONE.TXT", "x"},
        {"SMALL.TX", sample(500, 1)}, {"BLOCKS.DA", sample(200000, 2)},
        {"SPACES.TX", std::string(9000, ' ')}};
    std::string want;
    for (const auto& [name, data] : files) {
        add(a, 11, name, data);
        want += expanded(name);
        add(a, 2, "S" + name, "stored between method 11 entries");
        want += expanded("S" + name);
    }
    a.end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, want);
    for (const auto& [name, data] : files) EXPECT_EQ(dos.contents("C:\\" + name), data) << name;
}

TEST(Method11Extract, MixedMethodsShareOneStateBlock) {
    // Method 10 uses the whole block between method 11 entries, so nothing
    // of one entry's state may be taken for the next.
    {
        const uint8_t probe[] = {'m', 'e', 't', 'h', 'o', 'd', ' ', '1', '0'};
        if (packer::method10_encode(probe, sizeof probe).empty())
            GTEST_SKIP() << "the method 10 packer gives no streams yet";
    }
    FakeServices dos;
    ArchiveBuilder a;
    struct F {
        int method;
        std::string name, data;
    };
    const std::vector<F> files = {{11, "A.TXT", sample(30000, 3)}, {10, "B.TXT", sample(40000, 4)},
                                  {11, "C.TXT", sample(25000, 5)}, {2, "D.TXT", sample(1000, 6)},
                                  {11, "E.TXT", sample(70000, 7)}, {11, "F.TXT", "short one"},
                                  {10, "G.TXT", sample(5000, 8)},  {11, "H.TXT", sample(12345, 9)}};
    std::string want;
    for (const F& f : files) {
        add(a, f.method, f.name, f.data);
        want += expanded(f.name);
    }
    a.end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, want);
    for (const F& f : files) EXPECT_EQ(dos.contents("C:\\" + f.name), f.data) << f.name;
}

TEST(Method11Extract, LittleMemoryGivesSmallBlocks) {
    // With blocks of 1,536 bytes the output block is emptied often and
    // the rooms offered are small (501 and more): the bytes do not change.
    FakeServices dos;
    dos.set_largest_free(2514 + 1000);
    ArchiveBuilder a;
    std::string data = sample(150000, 10);
    add(a, 11, "SMALLMEM.TXT", data).end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 0);
    EXPECT_EQ(dos.transcript, expanded("SMALLMEM.TXT"));
    EXPECT_EQ(dos.contents("C:\\SMALLMEM.TXT"), data);
}

TEST(Method11Extract, CutEntryIsReportedAndTheNextOneExtracted) {
    FakeServices dos;
    ArchiveBuilder a;
    std::string data = sample(20000, 11);
    std::string body = packed(11, data);
    std::string cut = body.substr(0, body.size() / 2);
    add(a, 11, "CUT.TXT", data, &cut);
    add(a, 11, "NEXT.TXT", "the next entry").end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 1);
    EXPECT_EQ(dos.find("C:\\CUT.TXT"), nullptr);
    EXPECT_EQ(dos.contents("C:\\NEXT.TXT"), "the next entry");
    EXPECT_EQ(dos.transcript.substr(dos.transcript.size() - expanded("NEXT.TXT").size()), expanded("NEXT.TXT"));
    EXPECT_NE(dos.transcript.find("CRC mismatch, file damaged.\r\n"), std::string::npos);
}

TEST(Method11Extract, DamagedCodeThatWouldDecodeZerosForEverEnds) {
    // A tree whose 0 bit is a match of 3: once the data has run out, zero
    // bits taken for the missing distance bits would give matches for ever.
    // The entry ends instead and the CRC check reports it.
    testing_support::BitWriter w;
    w.put(2, 16);                 // table_size: one pair
    w.put(9, 8);                  // entry_width
    w.put(2 + 257, 9);            // bit 0: a match of 3
    w.put(2 + 'A', 9);            // bit 1: 'A'
    w.put(1, 1);                  // 'A'
    w.put(0, 1);                  // a match, and then the data ends
    std::string body(w.bytes().begin(), w.bytes().end());
    FakeServices dos;
    ArchiveBuilder a;
    add(a, 11, "LOOP.TXT", "A", &body);
    add(a, 2, "AFTER.TXT", "after").end_marker();
    ASSERT_EQ(run_sfx(dos, a.bytes()), 1);
    EXPECT_EQ(dos.find("C:\\LOOP.TXT"), nullptr);
    EXPECT_EQ(dos.contents("C:\\AFTER.TXT"), "after");
}

}  // namespace
