// Packing product files into entries: `best` takes the method each kind of
// data is made for, forced methods are kept, every entry decodes to its
// file, the entries do not depend on the number of threads, the spill
// keeps nothing but the chosen streams, and a file that changes after it
// was listed is refused.
#include "packer/entry_packer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <thread>

#include "decoders/method10.h"
#include "decoders/method11.h"
#include "packer/archive_writer.h"
#include "packer/method10_encoder.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/packer/test_data.h"
#include "tests/support/case_name.h"
#include "tests/support/decoder_driver.h"

namespace {

using e2e::TempDir;
using packer::MethodChoice;
using packer_test::Bytes;
using namespace testing_support;

// Generated files are written to a temporary directory, listed with `list_product` and packed with
// `pack_files`, and the entries that come back are decoded and compared with the original bytes.
// Entry streams live in a spill that belongs to the packed result, so they are read while that
// result is alive. Listing and packing are separate steps, and the tests of changed and missing
// files alter the disk between them. One suite leaves out the listing and hands encoded streams,
// sound or damaged, straight to `stream_restores`.
const Decoder& m10 = *decoders::decoder_for(method10::method_number);
const Decoder& m11 = *decoders::decoder_for(method11::method_number);

packer::PackOptions options(MethodChoice method, int level = packer::method11_default_level, unsigned threads = 0) {
    packer::PackOptions o;
    o.method = method;
    o.level = level;
    o.threads = threads;
    return o;
}

void write_bytes(const std::string& path, const Bytes& b) { e2e::write_file(path, std::string(b.begin(), b.end())); }

Bytes stream_bytes(const packer::SpillStream& s) {
    Bytes b(s.size());
    s.read(0, b.data(), b.size());
    return b;
}

// What the extractor would write for the entry.
Bytes unpacked(const packer::PackedEntry& e) {
    const Bytes data = stream_bytes(e.data);
    // Method 2 is stored data: the stream is the file itself, and no decoder is involved.
    if (e.method == 2) return data;
    // Any method other than 2 and 10 is decoded as method 11.
    const DriveResult r = drive(e.method == 10 ? m10 : m11, data, plan_whole(4096));
    EXPECT_EQ(r.violation, "");
    EXPECT_TRUE(r.completed);
    return r.output;
}

// Lists and packs in one step for tests that expect success. A gtest `ASSERT` cannot be used in a
// function that returns a value, so a failure is recorded with `EXPECT` and an empty result comes
// back. Callers therefore check the number of entries before they index them.
packer::PackedFiles pack(const std::vector<std::string>& inputs, const packer::PackOptions& options) {
    std::string error;
    const auto listing = packer::list_product(inputs, {}, &error);
    EXPECT_TRUE(listing) << error;
    if (!listing) return {};
    auto packed = packer::pack_files(listing->files, options, nullptr, &error);
    EXPECT_TRUE(packed) << error;
    return packed ? std::move(*packed) : packer::PackedFiles{};
}

// The CRC is taken over the unpacked bytes, not the stream, so it is the same whichever method
// packed the entry.
void expect_entry_restores(const packer::PackedEntry& e, const Bytes& data) {
    EXPECT_EQ(e.unpacked_size, data.size());
    EXPECT_EQ(e.packed_size, e.data.size());
    EXPECT_EQ(e.crc, packer::archive_crc16(data));
    EXPECT_TRUE(unpacked(e) == data) << e.file.name << " method " << int{e.method};
}

struct ChoiceCase {
    const char* name;
    // A function rather than the bytes, so the data is made when its case runs and not when the
    // table is set up.
    std::function<Bytes()> make;
    uint8_t best;  // the method best takes
};

// Each method wins at least once. The empty file is the tie case: nothing can be smaller than a
// stored stream of zero bytes.
const ChoiceCase choice_cases[] = {
    {"empty_stored", [] { return Bytes(); }, 2},
    {"random_stored", [] { return packer_test::random_bytes(100000, 1); }, 2},
    {"small_vocabulary_text_method10", [] { return packer_test::text(200000, 2); }, 10},
    {"long_run_method10", [] { return Bytes(300000, 0); }, 10},
    {"records_method11", [] { return packer_test::binary(150000, 3); }, 11},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BestChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BestChoice, SmallestMethodForTheData) {
    TempDir d;
    const Bytes data = GetParam().make();
    write_bytes(d / "f.dat", data);
    // Default options, which the expected methods below require to mean `best`.
    const packer::PackedFiles packed = pack({d / "f.dat"}, {});
    ASSERT_EQ(packed.entries.size(), 1u);
    const packer::PackedEntry& e = packed.entries[0];
    EXPECT_EQ(e.method, GetParam().best);
    expect_entry_restores(e, data);
    // Each of the others is no smaller.
    for (MethodChoice forced : {MethodChoice::stored, MethodChoice::method10, MethodChoice::method11}) {
        const packer::PackedFiles other = pack({d / "f.dat"}, options(forced));
        ASSERT_EQ(other.entries.size(), 1u);
        // The enum values are the method numbers written in the entry. A forced method is kept
        // even where it does not pay, as with method 11 on random bytes.
        EXPECT_EQ(other.entries[0].method, static_cast<uint8_t>(forced));
        expect_entry_restores(other.entries[0], data);
        // Less or equal, not less: one of the three forced runs uses the method that `best` took
        // and comes out the same size.
        EXPECT_LE(e.packed_size, other.entries[0].packed_size) << "method " << int{other.entries[0].method};
        // Choosing a method must not change how it encodes, so the forced stream and the chosen
        // one agree byte for byte.
        if (other.entries[0].method == e.method) {
            EXPECT_TRUE(stream_bytes(other.entries[0].data) == stream_bytes(e.data));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packer, BestChoice, ::testing::ValuesIn(choice_cases),
                         test_support::CaseName());

class LevelsThroughThePacker : public ::testing::TestWithParam<int> {};

TEST_P(LevelsThroughThePacker, EntryDecodesToTheFile) {
    // Over two segments, so that passes run on segments side by side.
    TempDir d;
    Bytes data = packer_test::text(packer::method11_segment + 50000, 4);
    const Bytes more = packer_test::binary(100000, 5);
    // The binary records start in the middle of the first segment, so the kind of data changes
    // inside a segment as well as the file crossing a segment's end.
    data.insert(data.begin() + packer::method11_segment / 2, more.begin(), more.end());
    write_bytes(d / "f.dat", data);
    const packer::PackedFiles packed = pack({d / "f.dat"}, options(MethodChoice::method11, GetParam()));
    ASSERT_EQ(packed.entries.size(), 1u);
    expect_entry_restores(packed.entries[0], data);
    // The single-call encoder is the yardstick: splitting the work inside the packer may not
    // change one byte of the stream.
    EXPECT_TRUE(stream_bytes(packed.entries[0].data) == packer::method11_encode(data.data(), data.size(), GetParam()));
}

// `Range` leaves out its end, so this runs levels 1 to 9.
INSTANTIATE_TEST_SUITE_P(Packer, LevelsThroughThePacker, ::testing::Range(1, 10),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

// A product of every kind, one file over two segments.
void make_mixed_product(const TempDir& d) {
    ::mkdir((d / "p").c_str(), 0755);
    // The tests that use this product count on exactly six files, so adding one here means
    // changing the 6u they expect.
    write_bytes(d / "p/a.txt", packer_test::text(packer::method11_segment + 100000, 6));
    write_bytes(d / "p/b.bin", packer_test::binary(300000, 7));
    write_bytes(d / "p/c.rnd", packer_test::random_bytes(70000, 8));
    write_bytes(d / "p/d.run", packer_test::runs(400000, 9));
    write_bytes(d / "p/e.nul", Bytes());
    write_bytes(d / "p/f.txt", packer_test::text(5000, 10));
}

class ThreadCounts : public ::testing::TestWithParam<int> {};

TEST_P(ThreadCounts, SameEntriesOnOneThreadAndOnMany) {
    TempDir d;
    make_mixed_product(d);
    const packer::PackedFiles one = pack({d / "p"}, options(MethodChoice::best, GetParam(), 1));
    // Seven threads for six files, so there are more threads than entries.
    const packer::PackedFiles many = pack({d / "p"}, options(MethodChoice::best, GetParam(), 7));
    ASSERT_EQ(one.entries.size(), 6u);
    // Both sizes are checked before the loop, which uses one index for both lists.
    ASSERT_EQ(many.entries.size(), 6u);
    for (size_t i = 0; i < one.entries.size(); ++i) {
        EXPECT_EQ(one.entries[i].file.name, many.entries[i].file.name);
        EXPECT_EQ(one.entries[i].method, many.entries[i].method) << one.entries[i].file.name;
        EXPECT_TRUE(stream_bytes(one.entries[i].data) == stream_bytes(many.entries[i].data)) << one.entries[i].file.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Packer, ThreadCounts, ::testing::Values(1, 6, 8),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

TEST(EntryPacker, EveryEntryRestoresItsFileAndSpillKeepsOnlyChosenStreams) {
    TempDir d;
    make_mixed_product(d);
    std::string error;
    const auto listing = packer::list_product({d / "p"}, {}, &error);
    ASSERT_TRUE(listing) << error;
    const auto packed = packer::pack_files(listing->files, {}, nullptr, &error);
    ASSERT_TRUE(packed) << error;
    size_t chunks = 0;
    for (const packer::PackedEntry& e : packed->entries) {
        // The file is read again from its host path, since the entry's own name is the one meant
        // for the archive.
        const std::string text = e2e::read_file(e.file.host_path);
        expect_entry_restores(e, Bytes(text.begin(), text.end()));
        // Rounds up to whole chunks: a stream one byte longer than a chunk takes two, and an empty
        // stream takes none.
        chunks += (e.packed_size + packer::Spill::chunk_size - 1) / packer::Spill::chunk_size;
    }
    // Streams of methods that were tried and not chosen must have given their chunks back. One
    // left behind would make this count too high.
    EXPECT_EQ(packed->spill->chunks_in_use(), chunks);
}

TEST(EntryPacker, ManyFilesComeBackInTheirOrder) {
    // Far more files than are at work at once: each entry's state is made
    // when it is taken up and dropped when it is done.
    TempDir d;
    ::mkdir((d / "p").c_str(), 0755);
    std::vector<Bytes> data;
    for (int i = 0; i < 300; ++i) {
        // Three kinds in turn, growing with the number: file 3 is 3 random bytes, file 4 is 160
        // bytes of text, file 5 is 500 bytes of value 5. File 0 is empty.
        data.push_back(i % 3 == 0   ? packer_test::random_bytes(static_cast<size_t>(i), static_cast<uint32_t>(i))
                       : i % 3 == 1 ? packer_test::text(static_cast<size_t>(40 * i), static_cast<uint32_t>(i))
                                    : Bytes(static_cast<size_t>(100 * i), static_cast<uint8_t>(i)));
        char name[32];
        // Five digits with leading zeros make the order by name the same as the order by number.
        // The name is already valid 8.3 in upper case, so it can be compared unchanged below.
        std::snprintf(name, sizeof name, "F%05d.DAT", i);
        write_bytes(d / "p" + "/" + name, data.back());
    }
    const packer::PackedFiles packed = pack({d / "p"}, options(MethodChoice::best, packer::method11_default_level, 4));
    ASSERT_EQ(packed.entries.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%05zu.DAT", i);
        EXPECT_EQ(packed.entries[i].file.name, name);
        expect_entry_restores(packed.entries[i], data[i]);
    }
}

TEST(EntryPacker, ProgressOnTheCallingThreadEndsWithEverything) {
    TempDir d;
    make_mixed_product(d);
    std::string error;
    const auto listing = packer::list_product({d / "p"}, {}, &error);
    ASSERT_TRUE(listing) << error;
    std::vector<packer::PackProgress> seen;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    const auto packed = packer::pack_files(listing->files, options(MethodChoice::best, packer::method11_default_level, 3), [&](const packer::PackProgress& p) {
        // Remembers a call from any other thread, even if later calls are on the right one. The
        // callback appends to `seen` without a lock, which holds only while it runs on the calling
        // thread.
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        seen.push_back(p);
    }, &error);
    ASSERT_TRUE(packed) << error;
    EXPECT_FALSE(elsewhere);
    // `back()` below needs at least one report.
    ASSERT_FALSE(seen.empty());
    uint64_t bytes = 0, packed_bytes = 0;
    for (const packer::PackedEntry& e : packed->entries) {
        bytes += e.unpacked_size;
        packed_bytes += e.packed_size;
    }
    // The final report must be complete: done equals total for entries and bytes, and the packed
    // bytes are the sum of the chosen streams only.
    const packer::PackProgress& last = seen.back();
    EXPECT_EQ(last.entries, 6u);
    EXPECT_EQ(last.entries_done, 6u);
    EXPECT_EQ(last.bytes, bytes);
    EXPECT_EQ(last.bytes_done, bytes);
    EXPECT_EQ(last.packed_done, packed_bytes);
    // Reports may repeat a count of finished entries but never go back.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].entries_done, seen[i].entries_done);
}

// The check every compressed entry passes before it is handed out: it must
// see a stream that gives other bytes, fewer or more.
struct RestoreCase {
    const char* name;
    uint8_t method;
    // May alter either side, so a mismatch can come from a damaged stream or from a file that
    // differs.
    std::function<void(Bytes& stream, Bytes& original)> change;
    bool restores;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

// The longer original makes the stream give too few bytes, the shorter one too many. The changed
// last byte keeps the length equal, so it is caught only if the comparison runs to the very end.
// The stored case is refused although stream and original are identical, because method 2 has no
// decoder to check with.
const RestoreCase restore_cases[] = {
    {"method10_sound", 10, [](Bytes&, Bytes&) {}, true},
    {"method11_sound", 11, [](Bytes&, Bytes&) {}, true},
    {"method11_byte_of_stream_changed", 11, [](Bytes& s, Bytes&) { s[s.size() / 2] ^= 0x10; }, false},
    {"method10_byte_of_stream_changed", 10, [](Bytes& s, Bytes&) { s[s.size() / 2] ^= 0x01; }, false},
    {"method11_stream_cut", 11, [](Bytes& s, Bytes&) { s.resize(s.size() - 40); }, false},
    {"original_one_byte_longer", 11, [](Bytes&, Bytes& o) { o.push_back('x'); }, false},
    {"original_one_byte_shorter", 10, [](Bytes&, Bytes& o) { o.pop_back(); }, false},
    {"original_last_byte_other", 11, [](Bytes&, Bytes& o) { o.back() ^= 1; }, false},
    {"stored_has_no_decoder", 2, [](Bytes&, Bytes&) {}, false},
};

class StreamRestores : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(StreamRestores, OnlyWhenTheBytesAreTheFile) {
    const RestoreCase& c = GetParam();
    Bytes original = packer_test::text(150000, 12);
    Bytes stream = c.method == 10   ? packer::method10_encode(original.data(), original.size())
                   : c.method == 11 ? packer::method11_encode(original.data(), original.size(), 6)
                                    : original;
    // The change comes before both sides are written to the spill, so the check sees only the
    // altered bytes.
    c.change(stream, original);
    packer::Spill spill("");
    packer::SpillStream s, o;
    // The same write loop serves both sides. Each writer is finished before the streams are
    // compared.
    for (auto [bytes, into] : {std::pair{&stream, &s}, std::pair{&original, &o}}) {
        packer::SpillWriter w(spill, *into);
        w.put(bytes->data(), bytes->size());
        w.finish();
    }
    EXPECT_EQ(packer::stream_restores(c.method, s, o), c.restores);
}

INSTANTIATE_TEST_SUITE_P(Packer, StreamRestores, ::testing::ValuesIn(restore_cases), test_support::CaseName());

struct ChangeCase {
    const char* name;
    std::function<void(const TempDir&)> change;  // after listing, before packing
    // A function, because the expected text holds the path of a temporary directory known only at
    // run time.
    std::string (*message)(const TempDir&);
};

// `replaced` renames another file over the listed one, so the path leads to a different file.
// `grown` rewrites the same file, and its message gives the size from the listing, 10000, not the
// new 20000. `gone` expects the system's own error text.
const ChangeCase change_cases[] = {
    {"replaced",
     [](const TempDir& d) {
         write_bytes(d / "other", Bytes(10, 1));
         ::rename((d / "other").c_str(), (d / "f.dat").c_str());
     },
     [](const TempDir& d) { return d / "f.dat" + ": no longer the file that was listed"; }},
    {"grown",
     [](const TempDir& d) { write_bytes(d / "f.dat", Bytes(20000, 2)); },
     [](const TempDir& d) { return d / "f.dat" + ": changed while it was read (10000 bytes when listed)"; }},
    {"gone",
     [](const TempDir& d) { ::unlink((d / "f.dat").c_str()); },
     [](const TempDir& d) { return d / "f.dat" + ": No such file or directory"; }},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedAfterListing : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedAfterListing, Refused) {
    TempDir d;
    // The 10000 here is the size quoted in the message for `grown`.
    write_bytes(d / "f.dat", Bytes(10000, 3));
    std::string error;
    const auto listing = packer::list_product({d / "f.dat"}, {}, &error);
    ASSERT_TRUE(listing) << error;
    GetParam().change(d);
    EXPECT_FALSE(packer::pack_files(listing->files, {}, nullptr, &error));
    EXPECT_EQ(error, GetParam().message(d));
}

INSTANTIATE_TEST_SUITE_P(Packer, ChangedAfterListing, ::testing::ValuesIn(change_cases),
                         test_support::CaseName());

TEST(EntryPacker, FirstFailingFileIsTheOneTold) {
    // Several files fail at once on many threads; the earliest is reported,
    // as packing them one after the other would.
    TempDir d;
    for (int i = 0; i < 8; ++i) write_bytes(d / ("f" + std::to_string(i)), Bytes(100000, 4));
    std::string error;
    const auto listing = packer::list_product({d.path()}, {}, &error);
    ASSERT_TRUE(listing) << error;
    // f0 and f1 stay, so the first failure is neither the first file nor the only one: f2 to f7
    // are all missing, and whichever thread fails first, f2 must be named.
    for (int i = 2; i < 8; ++i) ::unlink((d / ("f" + std::to_string(i))).c_str());
    EXPECT_FALSE(packer::pack_files(listing->files, options(MethodChoice::best, packer::method11_default_level, 8), nullptr, &error));
    EXPECT_EQ(error, d / "f2" + ": No such file or directory");
}

}  // namespace
