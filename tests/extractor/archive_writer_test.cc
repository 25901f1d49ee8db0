// Archives written by the packer, extracted by the extractor on
// FakeServices: the same files come back, with their dates, comments and
// paths, for every method.
#include "packer/archive_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "packer/entry_packer.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/extractor/sfx_harness.h"

namespace {

using namespace extractor_test;
using test_support::FakeServices;

// The generator is seeded from the argument alone, so the same n and seed give the same bytes on
// each run. Repeated words offer matches to a compressor, and after about one word in seven a
// random byte breaks the run. Both inner steps test i < n, so the last word may be cut short and
// exactly n bytes come back; n = 0 gives an empty vector.
std::vector<uint8_t> sample(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    const char* words[] = {"ledger ", "entry ", "total ", "\r\n", "1994 ", "account "};
    size_t i = 0;
    while (i < n) {
        const char* w = words[rng() % 6];
        for (; *w && i < n; ++w) v[i++] = static_cast<uint8_t>(*w);
        if (rng() % 7 == 0 && i < n) v[i++] = static_cast<uint8_t>(rng());
    }
    return v;
}

// The parameter is the method number stored in each member of the archive.
class WriterRoundTrip : public ::testing::TestWithParam<uint8_t> {};

TEST_P(WriterRoundTrip, ExtractorRestoresEveryMember) {
    packer::ArchiveContents contents;
    contents.comment = "Welcome\r\n";
    // An empty file, a single byte, a short file, and two sizes above 65535, which a 16-bit count
    // could not hold.
    const size_t sizes[] = {0, 1, 700, 70000, 150001};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        packer::ArchiveMember m;
        m.name = "F" + std::to_string(i) + ".DAT";
        m.data = sample(sizes[i], static_cast<unsigned>(i));
        m.method = GetParam();
        // Each member gets a month and a minute of its own, so a date given to the wrong file
        // shows. The seconds are even because DOS file times count in steps of two.
        m.date = test_support::dos_date(1995, 1 + static_cast<int>(i), 2);
        m.time = test_support::dos_time(10, static_cast<int>(i), 4);
        // Only one member has a comment and only another has a path, so either one landing on a
        // neighbour changes the transcript or the place of a file.
        if (i == 2) m.comment = "third";
        if (i == 3) m.path = "SUB\\";
        contents.members.push_back(m);
    }
    std::string error;
    const auto bytes = packer::write_archive(contents, &error);
    // A method the build cannot encode is skipped; any other refusal fails at the assertion below.
    if (!bytes && error.find("no encoder") != std::string::npos) GTEST_SKIP() << error;
    ASSERT_TRUE(bytes) << error;
    FakeServices dos;
    const int code = run_sfx(dos, std::string(bytes->begin(), bytes->end()), " /N /P OUT");
    EXPECT_EQ(code, 0) << test_support::visible(dos.transcript);
    // The archive comment brings its own line end and the extractor adds one more, hence the empty
    // line.
    std::string expected = "Welcome\r\n\r\n";
    for (size_t i = 0; i < contents.members.size(); ++i) {
        const packer::ArchiveMember& m = contents.members[i];
        // A member's comment is printed before the line that reports its extraction, so the order
        // of these two appends matters.
        if (!m.comment.empty()) expected += m.comment + "\r\n";
        const std::string path = "OUT\\" + m.path + m.name;
        expected += expanded(path);
        const test_support::FakeFile* f = dos.find(path);
        ASSERT_NE(f, nullptr) << path;
        // Comparing inside EXPECT_TRUE lets a failure name the path instead of printing file
        // contents.
        EXPECT_TRUE(f->bytes == m.data) << path;
        EXPECT_EQ(f->date, m.date);
        EXPECT_EQ(f->time, m.time);
    }
    // The whole transcript is compared, so an extra message or a changed order fails even when
    // each file is right.
    EXPECT_EQ(dos.transcript, expected);
}

// std::to_string promotes the uint8_t to int, so the names read Method2, Method10 and Method11
// rather than holding raw characters.
INSTANTIATE_TEST_SUITE_P(Packer, WriterRoundTrip, ::testing::Values(2, 10, 11),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

// The initializers run name, data, date, time, method, comment, path. The text beside each member
// is a part of the error it must cause.
TEST(ArchiveWriter, RefusesWhatTheExtractorCouldNotTakeBack) {
    const std::pair<packer::ArchiveMember, const char*> cases[] = {
        {{"lower.txt", {}, 0, 0, 2, "", ""}, "8.3"},
        {{"TOOLONGNAME.TXT", {}, 0, 0, 2, "", ""}, "8.3"},
        {{"CON.TXT", {}, 0, 0, 2, "", ""}, "8.3"},
        {{"A.TXT", {}, 0, 0, 2, "", "..\\"}, "out of the target"},
        {{"A.TXT", {}, 0, 0, 2, "", "\\ROOT\\"}, "out of the target"},
        {{"A.TXT", {}, 0, 0, 7, "", ""}, "method 7"},
    };
    // Each member stands alone in its archive, so the refusal cannot come from a clash with
    // another one.
    for (const auto& [member, why] : cases) {
        packer::ArchiveContents contents;
        contents.members.push_back(member);
        std::string error;
        EXPECT_FALSE(packer::write_archive(contents, &error)) << member.name;
        EXPECT_NE(error.find(why), std::string::npos) << member.name << ": " << error;
    }
    packer::ArchiveContents twice;
    twice.members = {{"A.TXT", {}, 0, 0, 2, "", ""}, {"A.TXT", {}, 0, 0, 2, "", ""}};
    std::string error;
    EXPECT_FALSE(packer::write_archive(twice, &error));
}

// Entries packed from files, written as archives of chosen entries: the
// extractor restores each with its date, path and comment, records follow
// the order chosen, and the size told beforehand is the size written.
class PackedEntriesArchive : public ::testing::Test {
protected:
    // Packs the three files once for each test. A failed assertion here also keeps the test body
    // from running.
    void SetUp() override {
        ::mkdir((dir_ / "p").c_str(), 0755);
        ::mkdir((dir_ / "p/docs").c_str(), 0755);
        // The tests choose entries by index and count on the listing keeping this order: 0 is
        // A.TXT, 1 is B.DAT, 2 is C.TXT in DOCS.
        const char* names[] = {"p/a.txt", "p/b.dat", "p/docs/c.txt"};
        for (size_t i = 0; i < 3; ++i) {
            // The sizes are 3000, 90000 and 3002 bytes, so one file is larger than 16 bits can
            // count.
            const std::vector<uint8_t> data = sample(i == 1 ? 90000 : 3000 + i, static_cast<unsigned>(i));
            e2e::write_file(dir_ / names[i], std::string(data.begin(), data.end()));
        }
        std::string error;
        packer::ProductOptions paths;
        paths.paths = true;
        auto listing = packer::list_product({dir_ / "p"}, paths, &error);
        ASSERT_TRUE(listing) << error;
        listing->files[1].comment = "second";
        auto packed = packer::pack_files(listing->files, {}, nullptr, &error);
        ASSERT_TRUE(packed) << error;
        packed_ = std::move(*packed);
    }

    // The archive of the entries chosen, extracted with /P into OUT.
    void extract(const std::vector<size_t>& chosen, const std::string& comment) {
        // These point into packed_.entries, so packed_ must not change while they are in use. The
        // order of chosen becomes the order in the archive.
        std::vector<const packer::PackedEntry*> entries;
        for (size_t i : chosen) entries.push_back(&packed_.entries[i]);
        std::vector<uint8_t> bytes;
        packer::VectorSink sink(bytes);
        std::string error;
        ASSERT_TRUE(packer::write_archive(sink, comment, entries, &error)) << error;
        EXPECT_EQ(bytes.size(), packer::archive_size(comment, entries));
        FakeServices dos;
        const int code = run_sfx(dos, std::string(bytes.begin(), bytes.end()), " /N /P OUT");
        EXPECT_EQ(code, 0) << test_support::visible(dos.transcript);
        std::string expected = comment.empty() ? "" : comment + "\r\n";
        for (const packer::PackedEntry* e : entries) {
            if (!e->file.comment.empty()) expected += e->file.comment + "\r\n";
            const std::string path = "OUT\\" + e->file.path + e->file.name;
            expected += expanded(path);
            const test_support::FakeFile* f = dos.find(path);
            ASSERT_NE(f, nullptr) << path;
            // The expected bytes are read again from the source file, not taken from the packed
            // entry, so an error in packing shows too.
            const std::string host = e2e::read_file(e->file.host_path);
            EXPECT_TRUE(f->bytes == std::vector<uint8_t>(host.begin(), host.end())) << path;
            EXPECT_EQ(f->date, e->file.date);
            EXPECT_EQ(f->time, e->file.time);
        }
        EXPECT_EQ(dos.transcript, expected);
    }

    // Has to outlive the packing, since extract() reads the source files in it again.
    e2e::TempDir dir_;
    packer::PackedFiles packed_;
};

TEST_F(PackedEntriesArchive, AllEntriesInOrder) { extract({0, 1, 2}, "Welcome\r\n"); }

TEST_F(PackedEntriesArchive, ChosenEntriesInAnotherOrder) {
    // The path record of DOCS\C.TXT and the comment of B.DAT follow their
    // entries to their new numbers.
    extract({2, 1}, "");
}

TEST_F(PackedEntriesArchive, EntriesThatCannotStandTogetherRefused) {
    std::vector<const packer::PackedEntry*> twice = {&packed_.entries[0], &packed_.entries[0]};
    std::vector<uint8_t> bytes;
    packer::VectorSink sink(bytes);
    std::string error;
    EXPECT_FALSE(packer::write_archive(sink, "", twice, &error));
    EXPECT_EQ(error, "two files named A.TXT");
    // The length is passed because a plain literal would end at the NUL and give just "a".
    EXPECT_FALSE(packer::write_archive(sink, std::string("a\0b", 3), {&packed_.entries[0]}, &error));
    EXPECT_EQ(error, "a comment cannot hold a NUL byte");
    // Entries whose data add up past what 32-bit positions reach (their
    // sizes alone: nothing is read before the refusal): 3 * (29 + 2^31 - 16)
    // and the 4 bytes of end marker and closing.
    std::vector<packer::PackedEntry> huge(3);
    // Two entries already pass the limit: 2 * 2147483661 = 4294967322. The message must still give
    // the total of all three, 6442450987; a sum kept in 32 bits would wrap to 2147483691 and seem
    // to fit.
    std::vector<const packer::PackedEntry*> all;
    for (size_t i = 0; i < huge.size(); ++i) {
        huge[i].file.name = "H" + std::to_string(i) + ".DAT";
        huge[i].packed_size = 0x7FFFFFF0;
        all.push_back(&huge[i]);
    }
    EXPECT_FALSE(packer::write_archive(sink, "", all, &error));
    EXPECT_EQ(error, "the archive would be 6442450987 bytes; a DOS file holds at most 4294967295");
    // The sink is shared by the three refusals above, so this shows that none of them wrote a byte
    // before failing.
    EXPECT_TRUE(bytes.empty());
}

TEST(ArchiveWriter, DosDateAndTimeInLocalTime) {
    ::setenv("TZ", "XYZ-3", 1);
    ::tzset();
    uint16_t date = 0, time = 0;
    packer::dos_date_time(769700731, date, time);  // 1994-05-23 13:45:31 UTC
    EXPECT_EQ(date, test_support::dos_date(1994, 5, 23));
    // In a POSIX TZ string a negative offset lies east of UTC, so XYZ-3 turns 13:45 into 16:45.
    // Second 31 is odd and rounds down to 30.
    EXPECT_EQ(time, test_support::dos_time(16, 45, 30));
    packer::dos_date_time(0, date, time);  // 1970: before DOS dates begin
    EXPECT_EQ(date, test_support::dos_date(1980, 1, 1));
    EXPECT_EQ(time, 0);
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
