// The fake behind the extractor's unit tests: the DOS rules the core relies
// on must hold in it, or the extractor's tests prove nothing.
#include "tests/support/fake_services.h"

#include <gtest/gtest.h>

namespace {

using test_support::FakeServices;

// Pins down the DOS behaviour that FakeServices imitates: path lookup, error codes, disk space,
// file search and memory allocation. Each test sets up its own fake and calls its services
// directly, without the extractor.
TEST(FakeServices, PathsAreCaseBlindAndBothSeparatorsWork) {
    FakeServices dos;
    dos.put_file("C:\\Sub\\a.txt", "abc");
    EXPECT_EQ(dos.contents("c:/SUB/A.TXT"), "abc");
    // The second ".." would climb above the root and stays there instead.
    EXPECT_EQ(dos.contents("\\sub\\..\\..\\sub\\a.txt"), "abc");
    ASSERT_EQ(dos.change_directory("SUB"), 0);
    EXPECT_EQ(dos.contents("A.TXT"), "abc");
    EXPECT_EQ(dos.contents("..\\SUB\\A.TXT"), "abc");
}

TEST(FakeServices, CreateFollowsDosErrors) {
    FakeServices dos;
    dos.put_file("C:\\RO.TXT", "x", platform::attr_read_only);
    dos.put_directory("C:\\DIR");
    EXPECT_EQ(dos.create_file("C:\\NONE\\A.TXT", 0).error, platform::dos_path_not_found);
    EXPECT_EQ(dos.create_file("C:\\RO.TXT", 0).error, platform::dos_access_denied);
    EXPECT_EQ(dos.create_file("C:\\DIR", 0).error, platform::dos_access_denied);
    EXPECT_EQ(dos.open_file("C:\\NO.TXT", 0).error, platform::dos_file_not_found);
    EXPECT_EQ(dos.make_directory("C:\\DIR"), platform::dos_access_denied);
    EXPECT_EQ(dos.make_directory("C:"), platform::dos_access_denied);
}

TEST(FakeServices, FreeBytesCutWritesShortAndDeletionGivesThemBack) {
    FakeServices dos;
    dos.set_free_bytes('C', 10);
    uint8_t data[16] = {};
    auto h = dos.create_file("C:\\A", 0);
    ASSERT_EQ(h.error, 0);
    auto w = dos.write_file(h.value, platform::near_buffer(data), 16);
    // A full disk is no error at this level: the call succeeds and only the returned count, 10 of
    // 16, tells of the shortage.
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.value, 10);
    EXPECT_EQ(dos.close_file(h.value), 0);
    EXPECT_EQ(dos.delete_file("C:\\A"), 0);
    h = dos.create_file("C:\\B", 0);
    // Ten bytes fit again only because deleting the first file released its space.
    EXPECT_EQ(dos.write_file(h.value, platform::near_buffer(data), 10).value, 10);
}

TEST(FakeServices, FindFirstSkipsDirectoriesUnderMaskSeven) {
    FakeServices dos;
    dos.put_directory("C:\\D");
    dos.put_file("C:\\H", "", platform::attr_hidden);
    // Mask 7 covers read-only, hidden and system files; directories need the 0x10 bit, as the last
    // check shows.
    EXPECT_NE(dos.find_first("C:\\D", 7), 0);
    EXPECT_EQ(dos.find_first("C:\\H", 7), 0);
    EXPECT_NE(dos.find_first("C:\\H", 0), 0);
    EXPECT_EQ(dos.find_first("C:\\D", 0x10), 0);
}

TEST(FakeServices, AllocationTakesFromOneFreeArea) {
    FakeServices dos;
    dos.set_largest_free(3514);
    EXPECT_EQ(dos.allocate_memory(2514).error, 0);
    // A request too large to meet reports the largest free block: 3514 - 2514 = 1000 paragraphs.
    auto probe = dos.allocate_memory(0xFFFF);
    EXPECT_EQ(probe.error, platform::dos_insufficient_memory);
    EXPECT_EQ(probe.value, 1000);
}

}  // namespace
