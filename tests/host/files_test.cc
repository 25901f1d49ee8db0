// The file and directory calls: DOS's error codes, the handle table, short
// writes on a full disk, file times in local time, find first with its
// attribute mask, and the deny-read-write sharing mode across processes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include "tests/host/host_fixture.h"
#include "tests/support/case_name.h"

namespace host_test {
namespace {

// Some entries carry an argument as well as a call: open_mode3 uses access code 3, which does not
// exist, and find7 searches with the attribute mask 7 (read-only, hidden, system).
enum class Op { create, open_read, open_write, open_mode3, remove, mkdir, chdir, find7 };

struct ErrorCase {
    const char* name;
    Op op;
    const char* path;
    uint16_t error;
};

class ErrorCodes : public ::testing::TestWithParam<ErrorCase> {
protected:
    // GoogleTest builds a new fixture for each row, so a row that deletes or cuts FILE.TXT does
    // not disturb the others.
    void SetUp() override {
        m.c.write("FILE.TXT", "content");
        // Taking away the host's write permission is how this file gets DOS's read-only attribute.
        m.c.write("RO.TXT", "read only");
        ::chmod((m.c / "RO.TXT").c_str(), 0444);
        m.c.write("DIR/INNER.TXT", "inner");
    }
    Machine m;
};

TEST_P(ErrorCodes, GivesDosCodes) {
    const ErrorCase& k = GetParam();
    HostServices& dos = m.dos();
    // No row expects 0xFFFF, so an Op without a case in the switch would fail instead of passing
    // as success.
    uint16_t error = 0xFFFF;
    switch (k.op) {
        case Op::create: error = dos.create_file(k.path, 0).error; break;
        case Op::open_read: error = dos.open_file(k.path, 0).error; break;
        case Op::open_write: error = dos.open_file(k.path, 1).error; break;
        case Op::open_mode3: error = dos.open_file(k.path, 3).error; break;
        case Op::remove: error = dos.delete_file(k.path); break;
        case Op::mkdir: error = dos.make_directory(k.path); break;
        case Op::chdir: error = dos.change_directory(k.path); break;
        case Op::find7: error = dos.find_first(k.path, 7); break;
    }
    EXPECT_EQ(error, k.error);
}

// A missing last name gives 2, but a missing folder before it gives 3. A search without wildcards
// that finds nothing gives 2, one with wildcards 18. Mask 7 lacks the directory bit, so DIR is not
// found by it. An unmapped drive gives 15 whatever the call, and a refusal because of what the
// name already is gives 5, except that changing to a file counts as a missing path.
INSTANTIATE_TEST_SUITE_P(
    Files, ErrorCodes,
    ::testing::Values(
        ErrorCase{"create_new", Op::create, "C:\\NEW.TXT", 0},
        ErrorCase{"create_existing", Op::create, "C:\\FILE.TXT", 0},
        ErrorCase{"create_read_only", Op::create, "C:\\RO.TXT", 5},
        ErrorCase{"create_directory", Op::create, "C:\\DIR", 5},
        ErrorCase{"create_root", Op::create, "C:\\", 5},
        ErrorCase{"create_missing_path", Op::create, "C:\\MISSING\\X.TXT", 3},
        ErrorCase{"create_invalid_drive", Op::create, "Q:\\X.TXT", 15},
        ErrorCase{"open_missing", Op::open_read, "C:\\MISSING.TXT", 2},
        ErrorCase{"open_missing_path", Op::open_read, "C:\\MISSING\\X.TXT", 3},
        ErrorCase{"open_directory", Op::open_read, "C:\\DIR", 5},
        ErrorCase{"open_read_only_for_reading", Op::open_read, "C:\\RO.TXT", 0},
        ErrorCase{"open_read_only_for_writing", Op::open_write, "C:\\RO.TXT", 5},
        ErrorCase{"open_bad_access", Op::open_mode3, "C:\\FILE.TXT", 12},
        ErrorCase{"open_invalid_drive", Op::open_read, "Q:\\FILE.TXT", 15},
        ErrorCase{"delete_missing", Op::remove, "C:\\MISSING.TXT", 2},
        ErrorCase{"delete_missing_path", Op::remove, "C:\\MISSING\\X.TXT", 3},
        ErrorCase{"delete_read_only", Op::remove, "C:\\RO.TXT", 5},
        ErrorCase{"delete_directory", Op::remove, "C:\\DIR", 5},
        ErrorCase{"delete_file", Op::remove, "C:\\FILE.TXT", 0},
        ErrorCase{"mkdir_new", Op::mkdir, "C:\\NEWDIR", 0},
        ErrorCase{"mkdir_existing_directory", Op::mkdir, "C:\\DIR", 5},
        ErrorCase{"mkdir_over_file", Op::mkdir, "C:\\FILE.TXT", 5},
        ErrorCase{"mkdir_parent_missing", Op::mkdir, "C:\\MISSING\\SUB", 3},
        ErrorCase{"mkdir_root", Op::mkdir, "C:\\", 5},
        ErrorCase{"mkdir_drive_only", Op::mkdir, "C:", 5},
        ErrorCase{"mkdir_empty", Op::mkdir, "", 5},
        ErrorCase{"chdir_existing", Op::chdir, "C:\\DIR", 0},
        ErrorCase{"chdir_missing", Op::chdir, "C:\\MISSING", 3},
        ErrorCase{"chdir_to_file", Op::chdir, "C:\\FILE.TXT", 3},
        ErrorCase{"chdir_invalid_drive", Op::chdir, "Q:\\", 15},
        ErrorCase{"find_plain_missing", Op::find7, "C:\\NOPE.TXT", 2},
        ErrorCase{"find_wildcard_none", Op::find7, "C:\\*.XYZ", 18},
        ErrorCase{"find_missing_path", Op::find7, "C:\\MISSING\\*.*", 3},
        ErrorCase{"find_invalid_drive", Op::find7, "Q:\\*.*", 15},
        ErrorCase{"find_directory_with_mask_7", Op::find7, "C:\\DIR", 2}),
    test_support::CaseName());

TEST(Files, CreateCutsAnExistingFileAndOpenSharesItsContent) {
    Machine m;
    m.c.write("FILE.TXT", "old content");
    // The lower-case path must reach the existing FILE.TXT and not make a second file beside it,
    // which a host with case-sensitive names would allow.
    const Result h = m.dos().create_file("c:\\file.txt", 0);
    ASSERT_EQ(h.error, 0);
    EXPECT_GE(h.value, 5) << "handles 0 to 4 are the standard devices";
    // Read from the host before anything is written, so the cut is shown to happen at the creation
    // and not at the first write.
    EXPECT_EQ(m.c.read("FILE.TXT"), "");
    EXPECT_EQ(m.write(h.value, "new"), 0);
    EXPECT_EQ(m.dos().close_file(h.value), 0);
    const Result r = m.dos().open_file("C:\\FILE.TXT", 0);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(m.read(r.value, 100), "new");
    uint16_t error = 0;
    (void)m.write(r.value, "x", nullptr);
    // A write of 0 bytes would set the file's length, so it needs write access too. No data is
    // passed, and the null buffer has nothing to give.
    EXPECT_EQ(m.dos().write_file(r.value, DosBuffer{nullptr}, 0).error, 5) << "opened for reading only";
    // The first read took the three bytes of the file, so the position is already at its end.
    EXPECT_EQ(m.read(r.value, 100, &error), "");
    EXPECT_EQ(error, 0) << "end of file is a read of 0 bytes";
}

TEST(Files, CreateOverAnEmptyFileRenewsItsTimeAsACutWould) {
    // An empty file is not cut (that would cost a write-out on ext4), but
    // it must still come out of the creation as a file made now.
    Machine m;
    // The empty file takes the path that skips the cut, the other one the path that cuts. Both
    // have to end with size 0 and a new time.
    for (const char* content : {"", "old content"}) {
        m.c.write("OLD.TXT", content);
        // Access and modification time are both set far into the past, so a time that was not
        // renewed cannot be mistaken for a new one.
        const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (m.c / "OLD.TXT").c_str(), old_times, 0), 0);
        const time_t before = ::time(nullptr);
        const Result h = m.dos().create_file("C:\\OLD.TXT", 0);
        ASSERT_EQ(h.error, 0);
        EXPECT_EQ(m.dos().close_file(h.value), 0);
        struct stat st;
        ASSERT_EQ(::stat((m.c / "OLD.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // One second of slack is allowed, as the file system's clock may lag a little behind the
        // one time() reads.
        EXPECT_GE(st.st_mtime, before - 1) << "content: '" << content << "'";
    }
}

TEST(Files, TwentyHandlesPerProcess) {
    Machine m;
    m.c.write("F", "");
    std::vector<uint16_t> handles;
    // Handles 0 to 4 are taken from the start, which leaves 15 of the 20 for files: 5 to 19.
    for (int i = 5; i < 20; ++i) {
        const Result r = m.dos().open_file("C:\\F", 0);
        ASSERT_EQ(r.error, 0) << i;
        EXPECT_EQ(r.value, i) << "the lowest free handle";
        handles.push_back(r.value);
    }
    // The table is full, so both calls give 4, too many open files, although the files themselves
    // could be opened.
    EXPECT_EQ(m.dos().open_file("C:\\F", 0).error, 4);
    EXPECT_EQ(m.dos().create_file("C:\\G", 0).error, 4);
    EXPECT_EQ(m.dos().close_file(7), 0);
    EXPECT_EQ(m.dos().close_file(7), 6) << "closed twice";
    // Closing freed slot 7 in the middle of the table, and the lowest free slot is the one handed
    // out.
    EXPECT_EQ(m.dos().open_file("C:\\F", 0).value, 7);
    EXPECT_EQ(m.dos().close_file(20), 6);
    // The handle is refused before the buffer is touched, so a null buffer does no harm here.
    EXPECT_EQ(m.dos().read_file(21, DosBuffer{nullptr}, 1).error, 6);
}

TEST(Files, HandlesOneAndTwoAreTheConsole) {
    Machine m;
    uint16_t written = 0;
    EXPECT_EQ(m.write(1, "out\r\n", &written), 0);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(m.write(2, "err", &written), 0);
    EXPECT_EQ(m.console.output, "out\r\nerr");
    m.console.keys = "dir\r";
    // The console delivers a whole line, and what a short read leaves over is kept for the next
    // one. Of the typed "dir" and Enter, the second read gets the line end, with an LF that was
    // not typed.
    EXPECT_EQ(m.read(0, 3), "dir");
    EXPECT_EQ(m.read(0, 10), "\r\n") << "a line from the console ends in CR LF";
}

TEST(Files, SeekFromEachOriginAndRefuseNegativePositions) {
    Machine m;
    m.c.write("F", "0123456789");
    // Access code 2 opens for reading and writing; the write at the end of the test needs it.
    const uint16_t h = m.dos().open_file("C:\\F", 2).value;
    EXPECT_EQ(m.dos().seek_file(h, 4, seek_set).value, 4u);
    EXPECT_EQ(m.read(h, 2), "45");
    // The seek to 4 and the read of 2 bytes leave the position at 6, and 6 - 3 is 3.
    EXPECT_EQ(m.dos().seek_file(h, -3, seek_cur).value, 3u);
    EXPECT_EQ(m.dos().seek_file(h, -1, seek_end).value, 9u);
    EXPECT_EQ(m.read(h, 5), "9");
    // The file has 10 bytes, so this would be position -1.
    const Result32 bad = m.dos().seek_file(h, -11, seek_end);
    EXPECT_NE(bad.error, 0);
    // The read asked for 5 bytes at position 9 but got one, which left the position at 10.
    EXPECT_EQ(m.dos().seek_file(h, 0, seek_cur).value, 10u) << "a refused seek leaves the position";
    // 3 is none of the three origins, and the call answers with 1, invalid function.
    EXPECT_EQ(m.dos().seek_file(h, 0, static_cast<SeekOrigin>(3)).error, 1);
    EXPECT_EQ(m.dos().seek_file(h, 5, seek_set).value, 5u);
    // A write of 0 bytes cuts or extends the file to the current position, here from 10 bytes down
    // to 5.
    EXPECT_EQ(m.write(h, ""), 0);
    EXPECT_EQ(m.c.read("F"), "01234") << "a write of nothing sets the length";
}

TEST(Files, ReadOnlyAttributeOnCreateKeepsTheHandleWritable) {
    Machine m;
    // The attribute binds later opens and deletes, not the handle that the creation returns. A
    // program can therefore create a read-only file and still fill it.
    const Result h = m.dos().create_file("C:\\RO.DAT", attr_read_only);
    ASSERT_EQ(h.error, 0);
    EXPECT_EQ(m.write(h.value, "data"), 0);
    EXPECT_EQ(m.dos().close_file(h.value), 0);
    EXPECT_EQ(m.c.read("RO.DAT"), "data");
    EXPECT_EQ(m.dos().open_file("C:\\RO.DAT", 1).error, 5);
    EXPECT_EQ(m.dos().delete_file("C:\\RO.DAT"), 5);
}

TEST(Files, DevicesAnswerInAnyExistingDirectory) {
    Machine m;
    m.c.mkdir("DIR");
    // The device name counts in any folder, but the folder itself must exist; with MISSING in its
    // place the same name gives error 3.
    const Result nul = m.dos().open_file("C:\\DIR\\NUL", 2);
    ASSERT_EQ(nul.error, 0);
    uint16_t written = 0;
    EXPECT_EQ(m.write(nul.value, "gone", &written), 0);
    // NUL drops the bytes yet reports the full count, as a smaller one would look like a full
    // disk.
    EXPECT_EQ(written, 4);
    EXPECT_EQ(m.dos().open_file("C:\\MISSING\\NUL", 0).error, 3);
    // Without a path the name is still the device, and what is written through the new handle
    // appears on the console.
    const Result con = m.dos().create_file("CON", 0);
    ASSERT_EQ(con.error, 0);
    EXPECT_EQ(m.write(con.value, "hi"), 0);
    EXPECT_EQ(m.console.output, "hi");
    EXPECT_FALSE(m.c.exists("CON")) << "no host file is made for a device";
}

TEST(Files, SymbolicLinkCannotBeWrittenThrough) {
    Machine m;
    TempDir outside;
    outside.write("target", "keep");
    // Both links lead out of the folder mapped as C:. Following them would let a DOS path reach
    // host files outside its drive.
    ASSERT_EQ(::symlink((outside / "target").c_str(), (m.c / "LINK").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "new").c_str(), (m.c / "DANGLE").c_str()), 0);
    EXPECT_EQ(m.dos().create_file("C:\\LINK", 0).error, 5);
    // The target does not exist yet, so a host create that followed the link would make it outside
    // the drive.
    EXPECT_EQ(m.dos().create_file("C:\\DANGLE", 0).error, 5);
    // Open and delete treat the link as a file that is not there, error 2, while create and make
    // directory find the name taken, error 5.
    EXPECT_EQ(m.dos().open_file("C:\\LINK", 2).error, 2);
    EXPECT_EQ(m.dos().delete_file("C:\\LINK"), 2);
    EXPECT_EQ(m.dos().make_directory("C:\\DANGLE"), 5);
    EXPECT_EQ(outside.read("target"), "keep");
    EXPECT_FALSE(outside.exists("new"));
}

TEST(DiskFull, WritesAreShortOnceTheBudgetIsUsed) {
    Machine m;
    HostSettings& s = m.settings();
    // Drive C: may take 100 more bytes of file content, whatever room the host's disk has.
    s.disk_full[2] = 100;
    TempDir d;
    m.extra_drives.push_back({3, d.path()});
    const uint16_t h = m.dos().create_file("C:\\OUT.DAT", 0).value;
    uint16_t written = 0;
    EXPECT_EQ(m.write(h, std::string(60, 'a'), &written), 0);
    EXPECT_EQ(written, 60);
    // 60 of the 100 bytes are used, so 40 of these 60 fit. The caller learns of the full disk from
    // the count and not from an error code.
    EXPECT_EQ(m.write(h, std::string(60, 'b'), &written), 0) << "a short write is no error";
    EXPECT_EQ(written, 40);
    EXPECT_EQ(m.write(h, "c", &written), 0);
    EXPECT_EQ(written, 0);
    // Bytes written over existing ones add nothing.
    EXPECT_EQ(m.dos().seek_file(h, 10, seek_set).error, 0);
    // Bytes 10 to 59 already exist in the 100-byte file, so the write is complete although the
    // budget is used up.
    EXPECT_EQ(m.write(h, std::string(50, 'z'), &written), 0);
    EXPECT_EQ(written, 50);
    EXPECT_EQ(m.dos().close_file(h), 0);
    EXPECT_EQ(m.c.read("OUT.DAT").size(), 100u);
    const DiskFree f = m.dos().disk_free_space(3);
    EXPECT_EQ(f.free_clusters, 0) << "a full drive reports no free space";
    // Another drive is not affected.
    const uint16_t other = m.dos().create_file("D:\\OUT.DAT", 0).value;
    // 500 bytes are more than C:'s whole budget, so a limit applied to the wrong drive would show
    // as a short count.
    EXPECT_EQ(m.write(other, std::string(500, 'd'), &written), 0);
    EXPECT_EQ(written, 500);
}

TEST(DiskFull, ASecondFileSharesTheDrivesBudget) {
    Machine m;
    // The budget belongs to the drive and not to the handle: A takes 6 of the 10 bytes and leaves
    // 4 for B.
    m.settings().disk_full[2] = 10;
    const uint16_t a = m.dos().create_file("C:\\A", 0).value;
    const uint16_t b = m.dos().create_file("C:\\B", 0).value;
    uint16_t written = 0;
    EXPECT_EQ(m.write(a, "123456", &written), 0);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(m.write(b, "123456", &written), 0);
    EXPECT_EQ(written, 4);
}

// A local time zone three hours east of UTC, without daylight saving, so
// that a mix-up of local time and UTC shows.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = ::getenv("TZ");
        // An unset TZ is kept apart from an empty one, because TearDown has to remove the variable
        // in the first case and set it in the second. In a POSIX zone text the sign counts
        // westward, so -3 means three hours ahead of UTC.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "XYZ-3", 1);
        ::tzset();
    }
    // TZ belongs to the whole process, so later tests would otherwise run in this zone. tzset
    // makes the C library take up the change.
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Builds expected times with timegm, which ignores the zone, so they do not depend on the
    // local-time conversion being tested. struct tm counts years from 1900 and months from 0.
    static int64_t utc(int year, int month, int day, int hour, int minute, int second) {
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return ::timegm(&tm);
    }
    std::optional<std::string> saved_;
};

// Packs the year since 1980 above 4 bits of month and 5 bits of day. 2021-07-15 gives 41 << 9 | 7
// << 5 | 15, which is 0x52EF.
constexpr uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Five bits cannot hold 60 seconds, so they are stored halved and an odd second is lost. 13:45:58
// gives 13 << 11 | 45 << 5 | 29, which is 0x6DBD.
constexpr uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST_F(LocalTime, SetTimeSurvivesLaterWritesAndTheClose) {
    Machine m;
    const uint16_t h = m.dos().create_file("C:\\T.DAT", 0).value;
    EXPECT_EQ(m.write(h, "before"), 0);
    // The second is even, so the time comes back unchanged from its two-second steps.
    const uint16_t date = dos_date(2021, 7, 15), time = dos_time(13, 45, 58);
    EXPECT_EQ(m.dos().set_file_time(h, date, time), 0);
    // A write makes the host renew the modification time, so the layer must see to it that the
    // time set before still holds after this.
    EXPECT_EQ(m.write(h, " and after"), 0);
    const FileTime got = m.dos().get_file_time(h);
    EXPECT_EQ(got.date, date);
    EXPECT_EQ(got.time, time);
    EXPECT_EQ(m.dos().close_file(h), 0);
    // Asks the host directly, so an error made alike in setting and getting the time cannot cancel
    // itself out.
    struct stat st;
    ASSERT_EQ(::stat((m.c / "T.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, utc(2021, 7, 15, 10, 45, 58)) << "13:45:58 local is 10:45:58 UTC";
    const uint16_t again = m.dos().open_file("C:\\T.DAT", 0).value;
    const FileTime back = m.dos().get_file_time(again);
    EXPECT_EQ(back.date, date);
    EXPECT_EQ(back.time, time);
    EXPECT_EQ(m.dos().set_file_time(99, date, time), 6);
    EXPECT_EQ(m.dos().get_file_time(99).error, 6);
}

TEST_F(LocalTime, HostTimesReadInTwoSecondSteps) {
    struct Case {
        int64_t utc_seconds;
        uint16_t date, time;
    };
    // With three hours added, the first two rows fall on either side of midnight at a leap day:
    // 23:59:59 loses its odd second, and two seconds later it is March 1. A time before 1980
    // cannot be expressed and becomes the first DOS date at midnight.
    const Case cases[] = {
        {utc(2000, 2, 29, 20, 59, 59), dos_date(2000, 2, 29), dos_time(23, 59, 58)},
        {utc(2000, 2, 29, 21, 0, 1), dos_date(2000, 3, 1), dos_time(0, 0, 0)},
        {utc(1979, 6, 1, 0, 0, 0), dos_date(1980, 1, 1), dos_time(0, 0, 0)},  // before DOS's epoch
        {utc(1980, 1, 1, 0, 0, 0), dos_date(1980, 1, 1), dos_time(3, 0, 0)},
    };
    for (const auto& k : cases) {
        uint16_t date = 0, time = 0;
        dos_time_from_host(k.utc_seconds, date, time);
        EXPECT_EQ(date, k.date) << k.utc_seconds;
        EXPECT_EQ(time, k.time) << k.utc_seconds;
    }
}

TEST(FindFirst, MaskSevenFindsReadOnlyFilesButNotDirectories) {
    Machine m;
    m.c.write("RO.TXT", "12345");
    ::chmod((m.c / "RO.TXT").c_str(), 0444);
    m.c.write("PLAIN.TXT", "");
    m.c.mkdir("SUBDIR");
    HostServices& dos = m.dos();
    // Filled with 0xEE so that the zeros found below must have been written by the search.
    std::vector<uint8_t> dta(dta_record_size, 0xEE);
    dos.set_dta(near_buffer(dta.data()));
    ASSERT_EQ(dos.find_first("C:\\RO.TXT", 7), 0);
    EXPECT_EQ(dta[dta_attribute], attr_read_only | attr_archive);
    // The size is a 32-bit value read as two words, low word first: 5 and then 0.
    EXPECT_EQ(SystemArea{dta.data()}.get16(dta_size), 5);
    EXPECT_EQ(SystemArea{dta.data()}.get16(dta_size + 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&dta[dta_name])), "RO.TXT");
    // "RO.TXT" is six characters long, so its closing zero stands at offset 6 of the name field.
    EXPECT_EQ(dta[dta_name + 6], 0);
    EXPECT_EQ(dta[dta_record_size - 1], 0) << "the name field is 13 bytes";
    EXPECT_EQ(dos.get_dta().ptr, dta.data());

    // The directory bit is 10h and not part of mask 7, so SUBDIR is found only by the second
    // search, which asks for it.
    EXPECT_EQ(dos.find_first("C:\\SUBDIR", 7), 2);
    ASSERT_EQ(dos.find_first("C:\\SUBDIR", attr_directory), 0);
    EXPECT_EQ(dta[dta_attribute], attr_directory);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&dta[dta_name])), "SUBDIR");
    // The host lists a folder in no fixed order. PLAIN.TXT sorts before RO.TXT and SUBDIR and has
    // to come first whichever was made first.
    ASSERT_EQ(dos.find_first("c:\\*.*", 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&dta[dta_name])), "PLAIN.TXT") << "the first by name";
}

TEST(FindFirst, DateAndTimeOfTheFileInTheRecord) {
    Machine m;
    m.c.write("F.TXT", "x");
    const uint16_t h = m.dos().open_file("C:\\F.TXT", 2).value;
    // The time is set through the layer and the file closed before the search, so the record must
    // agree with what the host keeps for the file.
    EXPECT_EQ(m.dos().set_file_time(h, dos_date(1995, 12, 24), dos_time(18, 30, 10)), 0);
    EXPECT_EQ(m.dos().close_file(h), 0);
    std::vector<uint8_t> dta(dta_record_size);
    m.dos().set_dta(near_buffer(dta.data()));
    // A bare name is looked up in the current directory, still the root of C: here.
    ASSERT_EQ(m.dos().find_first("F.TXT", 0), 0);
    EXPECT_EQ(SystemArea{dta.data()}.get16(dta_date), dos_date(1995, 12, 24));
    EXPECT_EQ(SystemArea{dta.data()}.get16(dta_time), dos_time(18, 30, 10));
}

TEST(Directories, ChangeDirectoryUpdatesItsDriveOnly) {
    Machine m;
    TempDir d;
    d.mkdir("WORK/SUB");
    m.extra_drives.push_back({3, d.path()});
    m.c.mkdir("A/B");
    HostServices& dos = m.dos();
    EXPECT_EQ(dos.change_directory("d:\\work"), 0);
    EXPECT_EQ(m.console.state.current_drive, 2) << "the current drive stays";
    EXPECT_STREQ(m.console.state.current_directory[3], "\\WORK");
    // Without a backslash after the colon the path starts at D:'s own current directory, \WORK,
    // although C: is the current drive.
    EXPECT_EQ(dos.change_directory("D:sub"), 0);
    EXPECT_STREQ(m.console.state.current_directory[3], "\\WORK\\SUB");
    // Paths without a letter go to C:, whose directory moves independently of the one just set on
    // D:.
    EXPECT_EQ(dos.change_directory("a"), 0);
    EXPECT_EQ(dos.change_directory("b"), 0);
    EXPECT_STREQ(m.console.state.current_directory[2], "\\A\\B");
    EXPECT_EQ(dos.change_directory(".."), 0);
    EXPECT_STREQ(m.console.state.current_directory[2], "\\A");
    EXPECT_EQ(dos.create_file("NEW.TXT", 0).error, 0);
    EXPECT_TRUE(m.c.exists("A/NEW.TXT")) << "relative to the current directory";
    // The full path is built from the current drive and directory and put in upper case.
    EXPECT_EQ(dos.canonical_path("new.txt"), "C:\\A\\NEW.TXT");
}

TEST(Directories, MakeDirectoryCreatesUpperCaseNames) {
    Machine m;
    EXPECT_EQ(m.dos().make_directory("C:\\newdir"), 0);
    EXPECT_TRUE(m.c.exists("NEWDIR"));
    // The parent was stored as NEWDIR, so this lower-case path works only if lookups ignore case.
    // Forward slashes separate names as backslashes do.
    EXPECT_EQ(m.dos().make_directory("c:/newdir/inner"), 0);
    EXPECT_TRUE(m.c.exists("NEWDIR/INNER"));
}

// Deny-read-write (mode 92h: read and write, deny both, not inherited).
constexpr uint8_t exclusive_mode = 0x92;

TEST(Sharing, DenyReadWriteHoldsTheFileAgainstEveryOtherUse) {
    Machine m;
    m.c.write("LOCKED.COM", "program");
    HostServices& dos = m.dos();
    const Result held = dos.open_file("C:\\LOCKED.COM", exclusive_mode);
    ASSERT_EQ(held.error, 0);
    EXPECT_EQ(dos.open_file("C:\\LOCKED.COM", 0).error, 5);
    EXPECT_EQ(dos.open_file("C:\\LOCKED.COM", exclusive_mode).error, 5);
    EXPECT_EQ(dos.open_file("C:\\LOCKED.COM", 0x40).error, 5) << "deny-none does not get in either";
    // The sharing check has to come before the cut, or the refused call would already have emptied
    // the file.
    EXPECT_EQ(dos.create_file("C:\\LOCKED.COM", 0).error, 5);
    EXPECT_EQ(dos.delete_file("C:\\LOCKED.COM"), 5);
    EXPECT_EQ(m.c.read("LOCKED.COM"), "program") << "a refused create cuts nothing";
    EXPECT_EQ(dos.close_file(held.value), 0);
    const Result after = dos.open_file("C:\\LOCKED.COM", 0);
    ASSERT_EQ(after.error, 0);
    // The hold works both ways: an exclusive open also fails when a plain handle got there first.
    EXPECT_EQ(dos.open_file("C:\\LOCKED.COM", exclusive_mode).error, 5) << "not while another handle is open";
    // The sharing mode sits in bits 4 to 6: 92h has 1 there, 40h has 4 and 70h has 7.
    EXPECT_EQ(dos.open_file("C:\\LOCKED.COM", 0x70).error, 12) << "sharing mode 7 does not exist";
}

TEST(Sharing, HoldsAcrossHostProcesses) {
    Machine m;
    m.c.write("LOCKED.COM", "program");
    const std::string folder = m.c.path();
    // Opens the file in a child process with its own console and handle table on the same folder.
    // The two processes share nothing but the host's files, so a refusal must come through the
    // host. The DOS error comes back as the exit code.
    auto other_process_open = [&](uint8_t mode) {
        return run_in_child([&] {
            FakeConsole console;
            ProgramSetup setup;
            (void)setup.drives.map(2, folder);
            HostServices dos(console, std::move(setup));
            return dos.open_file("C:\\LOCKED.COM", mode).error;
        }).exit_code;
    };
    const Result held = m.dos().open_file("C:\\LOCKED.COM", exclusive_mode);
    ASSERT_EQ(held.error, 0);
    EXPECT_EQ(other_process_open(0), 5);
    EXPECT_EQ(other_process_open(exclusive_mode), 5);
    EXPECT_EQ(m.dos().close_file(held.value), 0);
    // The child's hold ends with its process, which is why the plain open that follows here
    // succeeds.
    EXPECT_EQ(other_process_open(exclusive_mode), 0);
    const Result plain = m.dos().open_file("C:\\LOCKED.COM", 0);
    ASSERT_EQ(plain.error, 0);
    EXPECT_EQ(other_process_open(exclusive_mode), 5) << "the file is open here";
    // Two plain opens do not shut each other out, whichever process they come from.
    EXPECT_EQ(other_process_open(0), 0);
}

// DOS lets a program rewrite its own file while it runs; the host does not
// (ETXTBSY), so the layer writes a copy in its place. A handle held on the
// running file must still keep it.
TEST(Sharing, RunningProgramFileIsWrittenThroughACopyUnlessHeld) {
    Machine m;
    // The test needs a real executable that stays running, and sleep with the argument 30 does so
    // for longer than the checks take.
    std::filesystem::copy_file("/bin/sleep", m.c / "PROG.COM");
    ::chmod((m.c / "PROG.COM").c_str(), 0755);
    const pid_t pid = ::fork();
    // The child turns into the program. If that fails, it must leave by _exit, or it would go on
    // running the tests as a second copy of this process.
    if (pid == 0) {
        ::execl((m.c / "PROG.COM").c_str(), "PROG.COM", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the file is being executed.
    for (int i = 0; i < 200; ++i) {
        // Opening for writing fails with ETXTBSY once the file is being executed. The loop tries
        // up to 200 times, 10 ms apart, so it waits about two seconds at most.
        const int fd = ::open((m.c / "PROG.COM").c_str(), O_WRONLY);
        if (fd < 0 && errno == ETXTBSY) break;
        if (fd >= 0) ::close(fd);
        ::usleep(10000);
    }
    const Result held = m.dos().open_file("C:\\PROG.COM", 0);
    ASSERT_EQ(held.error, 0);
    // Held by a plain handle, the file must be refused with 5 and not replaced by a copy, which
    // would leave that handle on the old content.
    EXPECT_EQ(m.dos().open_file("C:\\PROG.COM", exclusive_mode).error, 5) << "held by a handle";
    EXPECT_EQ(m.dos().close_file(held.value), 0);
    // Mode 92h asks for write access, which the host denies while the program runs, so success
    // here depends on the copy.
    const Result own = m.dos().open_file("C:\\PROG.COM", exclusive_mode);
    EXPECT_EQ(own.error, 0);
    EXPECT_EQ(m.dos().open_file("C:\\PROG.COM", 0).error, 5) << "the copy is held exclusively";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace host_test
