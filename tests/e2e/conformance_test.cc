// The self-extracting file checked from the outside: archives laid out byte
// by byte by the small builder below over the tests' own byte layouts
// (tests/support/byte_layout.h, sharing nothing with the kit's archive writer),
// made self-extracting by the real `tallyset sfx`, run as a host process
// with switches, keys on standard input and standard output redirected.
// Each case gives the exact bytes the console must show, the exit code, the
// files left on the drives and, for every file the run wrote, the stored
// date and time as the file's modification time.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/byte_layout.h"
#include "tests/support/case_name.h"

namespace {

using e2e::TempDir;

// ---- archive bytes ---------------------------------------------------------

using test_support::crc16_reference;
using test_support::dos_date;
using test_support::dos_time;
using test_support::record;

// The seconds are even because a DOS time counts them in steps of two, so 13:45:30 survives
// packing and unpacking unchanged. The date and time must stay equal to the std::tm filled in by
// the test at the end, which compares file times against it.
constexpr uint16_t stamp_date = dos_date(1994, 7, 15);
constexpr uint16_t stamp_time = dos_time(13, 45, 30);

// An entry header with the stamp. name is the name (zeros behind its NUL)
// or the whole 13-byte name field.
std::string header(uint8_t method, const std::string& name, uint32_t packed, uint16_t crc,
                   uint32_t unpacked) {
    // All entries share one stamp, so the test can hold the files a run wrote to a single
    // modification time, whatever entry they came from.
    return test_support::entry_header({.method = method,
                                       .name = name,
                                       .packed_size = packed,
                                       .date = stamp_date,
                                       .time = stamp_time,
                                       .crc = crc,
                                       .unpacked_size = unpacked});
}

// Builds one entry, header and data together. With name and data alone it is consistent; the later
// fields let a case state a CRC or size that does not belong to the data. Adding an Entry to a
// string needs the explicit std::string(...) seen in the cases, since the string operator+ is a
// template and does not apply the conversion by itself.
struct Entry {
    std::string name;
    std::string data;
    uint8_t method = 2;
    // Wider than the 16 bits of the header field, so that -1 cannot be mistaken for a CRC; 0 is a
    // real value here and is used as one.
    int crc = -1;            // -1: the data's own CRC
    // 64 bits keep -1 apart from the whole 32-bit range. A size of 0x80000004 is positive in this
    // type, so it is taken as given and reaches the header with its top bit set.
    int64_t unpacked = -1;   // -1: the data's size
    int64_t packed = -1;     // -1: the data's size
    // Replaces name in the header, for a field whose bytes behind the NUL are not zeros. It must
    // then be the full 13 bytes, built with an explicit length because of the NUL inside.
    std::string field = "";  // the whole name field, when given
    operator std::string() const {
        return header(method, field.empty() ? name : field,
                      packed < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(packed),
                      crc < 0 ? crc16_reference(data) : static_cast<uint16_t>(crc),
                      unpacked < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(unpacked)) +
               data;
    }
};

std::string stored(const std::string& name, const std::string& data) { return Entry{name, data}; }

// The length is given because a plain literal would stop at the NUL and leave a single byte.
const std::string end_marker("\x1A\x00", 2);
// Ends the list of records behind the end marker: the 0xFE that begins a record, with 0 where the
// record type would be.
const std::string closing("\xFE\x00", 2);

// The letter G is neither 0x1A nor 0xFE, so a scan for a header or a record finds nothing inside
// the garbage and the skipped count equals n.
std::string garbage(size_t n) { return std::string(n, 'G'); }

// Gives 3, 10, 17 and so on, repeating after 251 bytes. As 251 is odd and prime, the cycle does
// not line up with input blocks such as 1,536 bytes, so a lost or repeated block changes the
// contents. From 251 bytes on, the value 0x1A occurs too, which must not be taken for a marker
// inside data.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// ---- console bytes ---------------------------------------------------------

const std::string bar = " " + std::string(10, '\xB0') + std::string(10, '\x08');
// The backspaces return the cursor to the start of the bar, so the text that follows is written
// over it. When a write fails the program stops before sending them, which is why the disk-full
// cases spell out the 0xDB bytes without calling this.
std::string cells(int n) { return std::string(n, '\xDB') + std::string(n, '\x08'); }
// path is spelled as the console shows it, with the target in front. The default end text is ten
// characters before its line end, just enough to cover the ten cells of the bar. n is below 10
// when less was produced than the header announces.
std::string expanding(const std::string& path, int n = 10, const std::string& end = "Finished. \r\n") {
    return "Expanding " + path + bar + cells(n) + end;
}
// A damaged entry can still show a full bar: the cells follow the amount produced, not the result
// of the CRC check.
std::string damaged(const std::string& path, int n = 10) {
    return expanding(path, n, "CRC mismatch, file damaged.\r\n");
}
const std::string warning = "Warning!  Encountered bad archive header!\r\n";
std::string skipped(long n) { return "Skipped " + std::to_string(n) + " bytes.\r\n"; }
std::string unsupported(int m) { return "compression type " + std::to_string(m) + " not supported.\r\n"; }
const std::string question = " [Y/N]:";
const std::string go_on = "Continue?" + question;
const std::string exists = " exists.  Overwrite it?" + question;

// ---- the machine -----------------------------------------------------------

// Drives C:, D:, E: in folders of their own (C: current); the self-extracting
// file SFX.EXE in a fourth folder, which the host gives the first free letter.
struct Machine {
    // Must stay declared ahead of sfx, whose initialiser uses it; members are initialised in the
    // order of declaration.
    TempDir root;
    std::string sfx = root / "work/SFX.EXE";
    std::string folder(char drive) const { return root / std::string(1, drive); }

    Machine() {
        for (const char* f : {"C", "D", "E", "work"}) ::mkdir((root / f).c_str(), 0755);
    }
    // Call it before run, which starts the file made here. in_c puts the program into the current
    // directory, needed for the DOS 2 case: DOS gives a program its own path from version 3 on, so
    // under 2.11 it looks for SFX.EXE where it stands.
    bool make(const std::string& archive, bool in_c) {
        if (in_c) sfx = folder('C') + "/SFX.EXE";
        e2e::write_file(root / "work/a.arc", archive);
        const e2e::Outcome made =
            e2e::run({e2e::build_dir() + "/tallyset", "sfx", "--force", root / "work/a.arc", "-o", sfx},
                     root.path(), {}, "");  // damaged on purpose
        // EXPECT and a returned flag, because a gtest ASSERT cannot be used in a function that
        // returns a value. The caller turns the flag into a stop.
        EXPECT_EQ(made.code, 0) << made.err;
        return made.code == 0;
    }
    // env is taken by value since the drive map and time zone are added to it. UTC makes the
    // stored local time equal to the time the test computes. Starting in the folder of C: makes
    // relative targets land there, and keys become the whole of standard input.
    e2e::Outcome run(const std::vector<std::string>& args, const std::string& keys, std::vector<std::string> env) {
        env.push_back("TALLYSET_DRIVES=C=" + folder('C') + ";D=" + folder('D') + ";E=" + folder('E'));
        env.push_back("TZ=UTC");
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::run(argv, folder('C'), env, keys);
    }
    // Files on the drives as "C:DIR/NAME", without the program itself.
    std::map<std::string, std::string> files() const {
        // Keys use the drive letter and host separators, for example "D:OUT/A.TXT", whereas
        // transcripts use backslashes. Leaving out SFX.EXE lets a case with the program in C: list
        // the same files as one without.
        std::map<std::string, std::string> out;
        for (char d : {'C', 'D', 'E'})
            for (const auto& [path, bytes] : e2e::files_below(folder(d)))
                if (path != "SFX.EXE") out[std::string(1, d) + ":" + path] = bytes;
        return out;
    }
    // The reverse of the keys made by files(): "D:O/A.TXT" becomes the folder of D: followed by
    // "/O/A.TXT". The name must begin with a drive letter and a colon, as the first two characters
    // are cut off unchecked.
    std::string host(const std::string& file) const { return folder(file[0]) + "/" + file.substr(2); }
    void put(const std::string& file, const std::string& bytes, mode_t mode = 0644) const {
        const std::string p = host(file);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // The contents go in before the mode is set; a file made read-only first could refuse the
        // write.
        e2e::write_file(p, bytes);
        ::chmod(p.c_str(), mode);
    }
};

using Files = std::map<std::string, std::string>;

// The members from setup on have defaults, so most cases stop at files. They are filled by
// position, so a case that needs env but no setup writes nullptr in between.
struct Case {
    const char* name;
    std::string archive;
    std::vector<std::string> args;
    std::string keys;
    std::string transcript;
    int exit_code;
    // The complete contents of the three drives after the run, including files put there by setup.
    // A file left over from a failed entry therefore fails the case just as a missing one does.
    Files files;
    std::function<void(Machine&)> setup = nullptr;
    std::vector<std::string> env = {};
    bool sfx_in_c = false;
};

// These strings are initialised from top to bottom, so they must stay below end_marker, bar and
// the other constants they are built from. With a 29-byte header the three entries take 34, 35 and
// 36 bytes.
const std::string A = stored("A.TXT", "alpha");
const std::string B = stored("B.TXT", "bravo!");
const std::string C = stored("C.TXT", "charlie");
const std::string eA = expanding("A.TXT");
const std::string eB = expanding("B.TXT");
const std::string eC = expanding("C.TXT");
const Files fA = {{"C:A.TXT", "alpha"}};
const Files fAB = {{"C:A.TXT", "alpha"}, {"C:B.TXT", "bravo!"}};
const Files fABC = {{"C:A.TXT", "alpha"}, {"C:B.TXT", "bravo!"}, {"C:C.TXT", "charlie"}};
const std::string ABC = A + B + C;
const std::string eABC = eA + eB + eC;

// What these cases pin down is how words become a target. The transcript shows the target as
// typed, with a backslash added when it is a directory without one: "SUB" gives "SUB\A.TXT", while
// "D:" gives "D:A.TXT" and "D:\OUT\" gets no second one. In the last case the tab does not split
// the word, so "/W" overwrites without a question, the rest of the word is dropped and the file
// lands in C:.
std::vector<Case> command_tail_cases() {
    const std::string one = A + end_marker + closing;
    return {
        {"TargetDriveOnly", one, {"D:"}, "", expanding("D:A.TXT"), 0, {{"D:A.TXT", "alpha"}}},
        {"TargetDriveRoot", one, {"D:\\"}, "", expanding("D:\\A.TXT"), 0, {{"D:A.TXT", "alpha"}}},
        {"TargetFromTheRoot", one, {"\\TOOLS"}, "", expanding("\\TOOLS\\A.TXT"), 0, {{"C:TOOLS/A.TXT", "alpha"}}},
        {"TargetRelative", one, {"SUB"}, "", expanding("SUB\\A.TXT"), 0, {{"C:SUB/A.TXT", "alpha"}}},
        {"LaterTargetWins", one, {"D:\\X", "/W", "E:\\Y"}, "", expanding("E:\\Y\\A.TXT"), 0, {{"E:Y/A.TXT", "alpha"}}},
        {"UnknownSwitch", one, {"/X"}, "", eA, 0, fA},
        {"SlashAtTheEnd", one, {"SUB", "/"}, "", expanding("SUB\\A.TXT"), 0, {{"C:SUB/A.TXT", "alpha"}}},
        {"OnlyTheLetterAfterTheSlash", one, {"/P/W", "D:\\OUT\\"}, "", expanding("D:\\OUT\\A.TXT"), 0,
         {{"D:OUT/A.TXT", "alpha"}}},
        {"TabBeforeADirectoryWord", one, {"\tSUB"}, "", expanding("SUB\\A.TXT"), 0, {{"C:SUB/A.TXT", "alpha"}}},
        {"NestedTargetMade", one, {"A\\B\\C"}, "", expanding("A\\B\\C\\A.TXT"), 0, {{"C:A/B/C/A.TXT", "alpha"}}},
        {"TabInsideASwitchWordOverwrites", one, {"/W\tD:\\OUT"}, "", eA, 0, fA,
         [](Machine& m) { m.put("C:A.TXT", "old"); }},
    };
}

// A header that is refused makes the program warn and scan for the next acceptable header or end
// marker. The skipped count is printed when the scan finds one; if the file ends first, the
// warning stands alone. None of this changes the exit code, which becomes 1 for a damaged entry.
std::vector<Case> header_cases() {
    // Ten bytes reach the marker, the method and eight of the 13 name bytes, so the header cannot
    // be completed.
    const std::string half = std::string(B).substr(0, 10);
    // 29 header bytes and 4 data bytes make the 33 that the scan reports as skipped before it
    // reaches B.TXT.
    const std::string bad12 = Entry{"X.TXT", "xxxx", 12};
    const std::string bad255 = Entry{"X.TXT", "xxxx", 255};
    const std::string too_big = Entry{"X.TXT", "xxxx", 2, 0, 30081024};
    // Read as a signed 32-bit number this packed size is -2,147,483,644.
    const std::string negative = Entry{"X.TXT", "xxxx", 2, 0, 4, 0x80000004};
    // Method 9 by itself gives the "not supported" line. With this size the warning is expected
    // instead, so the sizes are judged before the method is reported.
    const std::string negative9 = Entry{"X.TXT", "xxxx", 9, 0, 4, 0x80000004};
    // In the case with three markers, the second 0x1A stands where the method belongs and is no
    // valid one, so 3 + 5 = 8 bytes are skipped. Where the end marker lies behind garbage, the
    // archive comment is still shown first: the end is looked for before extraction, silently, and
    // the warning comes once, at its place among the entries. A header cut at 28 bytes gives a
    // warning alone, but a complete one without data is an entry, hence damaged and exit code 1.
    return {
        {"EmptyArchive", "", {}, "", warning, 0, {}},
        {"EndMarkerThenFewerThanEightBytes", A + end_marker + "abcde", {}, "", eA, 0, fA},
        {"EndMarkerAtTheEndOfTheFile", A + end_marker, {}, "", eA, 0, fA},
        {"ThreeMarkersInARow", "\x1A\x1A\x1A" + garbage(5) + A + end_marker, {}, "", warning + skipped(8) + eA, 0, fA},
        {"GarbageWithAMarkerInsteadOfTheEnd", A + garbage(5) + "\x1A" + garbage(50), {}, "", eA + warning, 0, fA},
        {"ScanFindsTheEndMarkerAndTheCommentBehindIt", A + garbage(7) + end_marker + record(1, 0, "hi") + closing,
         {"/N"}, "", "hi\r\n" + eA + warning + skipped(7), 0, fA},
        {"OnlyGarbageThenTheEndMarker", garbage(40) + end_marker, {}, "", warning + skipped(40), 0, {}},
        {"LastHeaderCutAfterTenBytes", A + half, {}, "", eA + warning, 0, fA},
        {"LastHeaderCutAfter28Bytes", A + std::string(B).substr(0, 28), {}, "", eA + warning, 0, fA},
        {"LastHeaderWithoutItsData", A + std::string(B).substr(0, 29), {}, "", eA + damaged("B.TXT", 0) + warning, 1, fA},
        {"ArchiveEndsRightAfterAMarker", A + "\x1A", {}, "", eA + warning, 0, fA},
        {"Method255Resynchronises", bad255 + B + end_marker, {}, "", warning + skipped(33) + eB, 0, {{"C:B.TXT", "bravo!"}}},
        {"Method12Resynchronises", A + bad12 + B + end_marker, {}, "", eA + warning + skipped(33) + eB, 0, fAB},
        {"UnpackedSize30081024IsInvalid", A + too_big + B + end_marker, {}, "", eA + warning + skipped(33) + eB, 0, fAB},
        // 30,081,023 is halved nine times to 58,751; 5 bytes to 0: no cell.
        {"UnpackedSize30081023IsValid", std::string(Entry{"X.TXT", "xxxxx", 2, -1, 30081023}) + end_marker, {}, "",
         expanding("X.TXT", 0), 0, {{"C:X.TXT", "xxxxx"}}},
        {"NegativePackedSizeIsInvalid", negative + B + end_marker, {}, "", warning + skipped(33) + eB, 0,
         {{"C:B.TXT", "bravo!"}}},
        {"NegativePackedSizeIsInvalidForMethod9", negative9 + B + end_marker, {}, "", warning + skipped(33) + eB, 0,
         {{"C:B.TXT", "bravo!"}}},
        {"Methods1And3To9NotExtracted",
         A + std::string(Entry{"X.TXT", "xx", 1}) + std::string(Entry{"Y.TXT", "y", 3}) +
             std::string(Entry{"Z.TXT", "zzz", 8}) + B + end_marker,
         {}, "", eA + unsupported(1) + unsupported(3) + unsupported(8) + eB, 0, fAB},
        {"NameWithBytesBehindItsNul",
         std::string(Entry{"", "nnn", 2, -1, -1, -1, std::string("N.TXT\0JUN\x1A\x00Z\xFF", 13)}) + end_marker, {}, "",
         expanding("N.TXT"), 0, {{"C:N.TXT", "nnn"}}},
        // The three bytes there match the CRC, but the entry needed 100: it
        // is damaged (it was "Finished." and a file of 3 bytes).
        {"DataCutByTheEndOfTheFile", std::string(Entry{"A.TXT", "alp", 2, crc16_reference("alp"), 100, 100}), {}, "",
         damaged("A.TXT", 0) + warning, 1, {}},
    };
}

// Cells are the part produced out of the unpacked size, in tenths rounded down and held at ten:
// 70,000 of 100,000 gives 7, and 90,000 of 70,000 gives 10. Size 0 gives a full bar. Sizes that
// disagree with the header do not damage an entry whose CRC matches.
std::vector<Case> extraction_cases() {
    const std::string d50 = pattern(50000), d70 = pattern(70000), d90 = pattern(90000);
    // A refused overwrite, a CRC mismatch or a file that cannot be opened costs that entry and the
    // run goes on. An invalid drive or a full disk ends it with 7, and lack of memory with 2. On a
    // full disk the entry being written is removed and finished ones stay. For the block of 1,536
    // bytes, two writes make 3,072 of 4,500, so 6 cells. Both memory settings with a block size
    // lie 3,540 paragraphs above the stated free amount.
    return {
        {"EmptyEntryWithAWrongCrc", std::string(Entry{"E.TXT", "", 2, 5}) + A + end_marker, {}, "",
         damaged("E.TXT") + eA, 1, fA},
        // Total 100, nothing produced: no cell, and the CRC of nothing is 0.
        {"EmptyEntryOfUnpackedSize100", std::string(Entry{"E.TXT", "", 2, -1, 100}) + end_marker, {}, "",
         expanding("E.TXT", 0), 0, {{"C:E.TXT", ""}}},
        {"TwoCrcMismatchesLeaveOne",
         std::string(Entry{"B.TXT", "bravo!", 2, 1}) + std::string(Entry{"C.TXT", "c", 2, 1}) + A + end_marker, {}, "",
         damaged("B.TXT") + damaged("C.TXT") + eA, 1, fA},
        {"HalfOf100000IsFiveCells", std::string(Entry{"H.BIN", d50, 2, -1, 100000}) + end_marker, {}, "",
         expanding("H.BIN", 5), 0, {{"C:H.BIN", d50}}},
        {"SeventyOf100000IsSevenCells", std::string(Entry{"H.BIN", d70, 2, -1, 100000}) + end_marker, {}, "",
         expanding("H.BIN", 7), 0, {{"C:H.BIN", d70}}},
        {"NinetyOf70000IsTenCells", std::string(Entry{"H.BIN", d90, 2, -1, 70000}) + end_marker, {}, "",
         expanding("H.BIN"), 0, {{"C:H.BIN", d90}}},
        {"OverwriteAnsweredY", A + B + end_marker, {}, "y", "A.TXT" + exists + "y\r\n" + eA + eB, 0, fAB,
         [](Machine& m) { m.put("C:A.TXT", "old"); }},
        {"ExistingFoundWithoutRegardToCase", A + B + end_marker, {}, "N", "A.TXT" + exists + "N\r\n" + eB, 0,
         {{"C:a.txt", "old"}, {"C:B.TXT", "bravo!"}}, [](Machine& m) { m.put("C:a.txt", "old"); }},
        {"ExistingInTheTarget", A + B + end_marker, {"D:\\O"}, "n", "D:\\O\\A.TXT" + exists + "n\r\n" + expanding("D:\\O\\B.TXT"),
         0, {{"D:O/A.TXT", "old"}, {"D:O/B.TXT", "bravo!"}}, [](Machine& m) { m.put("D:O/A.TXT", "old"); }},
        {"ReadOnlyAskedThenRefused", A + B + end_marker, {}, "y", "A.TXT" + exists + "y\r\nCould not open A.TXT\r\n" + eB,
         0, {{"C:A.TXT", "old"}, {"C:B.TXT", "bravo!"}}, [](Machine& m) { m.put("C:A.TXT", "old", 0444); }},
        {"StoredPathThroughAFile", A + B + end_marker + record(2, 1, "F\\") + closing, {"/P"}, "",
         "Could not open F\\A.TXT\r\n" + eB, 0, {{"C:F", "old"}, {"C:B.TXT", "bravo!"}},
         [](Machine& m) { m.put("C:F", "old"); }},
        {"InvalidDriveStopsTheRun", A + B + end_marker, {"Q:\\"}, "", "Invalid drive\r\n", 7, {}},
        {"InvalidDriveWithoutABackslash", A + B + end_marker, {"Q:"}, "", "Invalid drive\r\n", 7, {}},
        // 995 bytes fit the 1,000 left after A.TXT's 5; C.TXT finds the disk full.
        {"DiskFullAtTheNextEntry", A + stored("BIG.BIN", pattern(995)) + C + end_marker, {}, "",
         eA + expanding("BIG.BIN") + "Expanding C.TXT" + bar + "Disk full or write error\r\n", 7,
         {{"C:A.TXT", "alpha"}, {"C:BIG.BIN", pattern(995)}}, nullptr, {"TALLYSET_DISK_FULL=C=1000"}},
        // 1,000 paragraphs free: an input block of 1,536 bytes. Two blocks fit
        // the 4,000 bytes the disk holds (6 cells of 4,500); the third is short.
        {"InputBlockOf1536Bytes", stored("BIG.BIN", pattern(4500)) + end_marker, {}, "",
         "Expanding BIG.BIN" + bar + std::string(6, '\xDB') + "Disk full or write error\r\n", 7, {}, nullptr,
         {"TALLYSET_MEMORY=4540", "TALLYSET_DISK_FULL=C=4000"}},
        // 10,000 paragraphs free: the block is 65,024 bytes, not 73,728: the
        // first write fits (9 cells of 70,000), the second is short.
        {"InputBlockCappedAt65024", stored("BIG.BIN", pattern(70000)) + end_marker, {}, "",
         "Expanding BIG.BIN" + bar + std::string(9, '\xDB') + "Disk full or write error\r\n", 7, {}, nullptr,
         {"TALLYSET_MEMORY=13540", "TALLYSET_DISK_FULL=C=66000"}},
        {"NoRoomForTheStateBlock", ABC + end_marker, {}, "", "Insufficient Memory\r\n", 2, {}, nullptr,
         {"TALLYSET_MEMORY=2000"}},
        {"NoMemoryBeforeTheArchiveComment", A + end_marker + record(1, 0, "hi") + closing, {}, "",
         "Insufficient Memory\r\n", 2, {}, nullptr, {"TALLYSET_MEMORY=4417"}},
        {"DosTwoWithoutItsOwnFileHere", ABC + end_marker, {}, "", "Could not open SFX.EXE\r\n", 0, {}, nullptr,
         {"TALLYSET_DOS_VERSION=2.11"}},
        {"DosTwoWithItsOwnFileHere", A + end_marker, {}, "", eA, 0, fA, nullptr, {"TALLYSET_DOS_VERSION=2.11"}, true},
    };
}

// The arguments of record are type, entry number and bytes. Type 1 is a comment and type 2 a path;
// entry 0 means the archive as a whole, and entries count from 1.
std::vector<Case> record_cases() {
    const std::string comment = "Line one\r\nLine two";
    const std::string with_comment = ABC + end_marker + record(1, 0, comment) + closing;
    // The program adds a line end of its own, even behind a comment that already has one, as the
    // case with "third" shows by its two line ends.
    const std::string shown = comment + "\r\n";
    // 3 times 7,002 is 21,006 bytes, far more than the 1,536-byte input block that its memory
    // setting leaves, so the comment has to be shown in several reads.
    const std::string long_comment = [] {
        std::string s;
        for (int i = 0; i < 3; ++i) s += std::string(7000, 'c') + "\r\n";
        return s;
    }();
    // 12 times 8 bytes and the 4 letters make 100. Each group of eight looks like the start of a
    // comment of length 5 for entry 1, so a reader that steps into the data rather than over all
    // of it shows extra text.
    const std::string type3_data = [] {
        std::string s;
        for (int i = 0; i < 12; ++i) s += std::string("\xFE\x01\x01\x00\x05\x00\x00\x00", 8);  // records, if read
        return s + "abcd";
    }();
    // Records are taken in file order while entries go by. One whose number has already passed
    // holds back everything behind it: with records for entries 2, 1 and 3, "two" is shown and
    // "three" is not. Numbers count accepted headers: an unsupported method 9 uses one up, an
    // invalid method 12 does not, so behind the latter C.TXT is entry 2. At the question, keys
    // other than Y and N are echoed and the wait goes on; N ends the run with exit code 0.
    return {
        {"ArchiveCommentAnsweredUpperY", with_comment, {}, "Y", shown + go_on + "Y\r\n" + eABC, 0, fABC},
        {"ArchiveCommentOtherKeysThenY", with_comment, {}, "x7y", shown + go_on + "x7y\r\n" + eABC, 0, fABC},
        {"ArchiveCommentOtherKeysThenN", with_comment, {}, "x7N", shown + go_on + "x7N\r\n", 0, {}},
        {"ArchiveCommentLineEndKeysEchoed", with_comment, {}, "\r\ny", shown + go_on + "\r\ny\r\n" + eABC, 0, fABC},
        {"ArchiveCommentLowerCaseN", with_comment, {"/n"}, "", shown + eABC, 0, fABC},
        {"ArchiveCommentOfLengthZero", A + end_marker + record(1, 0, "") + closing, {}, "y", "\r\n" + go_on + "y\r\n" + eA,
         0, fA},
        {"TwoArchiveComments", A + end_marker + record(1, 0, "c1") + record(1, 0, "c2") + closing, {}, "yy",
         "c1\r\n" + go_on + "y\r\nc2\r\n" + go_on + "y\r\n" + eA, 0, fA},
        {"CommentWithItsOwnLineEnd", ABC + end_marker + record(1, 3, "third\r\n") + closing, {}, "",
         eA + eB + "third\r\n\r\n" + eC, 0, fABC},
        {"TwoCommentsForOneEntry",
         ABC + end_marker + record(1, 1, "one") + record(1, 1, "uno") + record(1, 3, "three") + closing, {}, "",
         "one\r\nuno\r\n" + eA + eB + "three\r\n" + eC, 0, fABC},
        {"CommentsOfEveryByteButNul", A + end_marker + record(1, 1, [] {
                                          std::string s;
                                          // The counter is an int because an unsigned char would
                                          // wrap from 255 to 0 and the loop would not end. The
                                          // text includes 0x1A and 0xFE, so the record's length
                                          // has to decide where it stops.
                                          for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
                                          return s;
                                      }()) + closing,
         {}, "", [] {
             std::string s;
             for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
             return s + "\r\n";
         }() + eA, 0, fA},
        {"CommentLongerThanTheInputBlock", A + end_marker + record(1, 0, long_comment) + closing, {"/N"}, "",
         long_comment + "\r\n" + eA, 0, fA, nullptr, {"TALLYSET_MEMORY=4540"}},
        {"OtherTypesPassedOver", A + B + end_marker + record(9, 0, "zzz") + record(9, 1, "q") + record(255, 1, "") +
                                     record(1, 2, "two") + closing,
         {}, "", eA + "two\r\n" + eB, 0, fAB},
        {"Type3OfLength100", A + end_marker + record(3, 1, type3_data) + record(1, 1, "after") + closing, {}, "",
         "after\r\n" + eA, 0, fA},
        {"ArchiveRecordAfterEntryRecordsIsHeldBack",
         ABC + end_marker + record(1, 1, "one") + record(1, 0, "late") + record(1, 2, "two") + closing, {}, "",
         "one\r\n" + eABC, 0, fABC},
        {"EarlierEntryAfterALaterOneIsHeldBack",
         ABC + end_marker + record(1, 2, "two") + record(1, 1, "one") + record(1, 3, "three") + closing, {}, "",
         eA + "two\r\n" + eB + eC, 0, fABC},
        {"CounterCountsAcceptedHeaders",
         A + garbage(35) + C + end_marker + record(1, 1, "c1") + record(1, 2, "c2") + record(1, 3, "c3") + closing, {},
         "", "c1\r\n" + eA + warning + skipped(35) + "c2\r\n" + eC, 0, {{"C:A.TXT", "alpha"}, {"C:C.TXT", "charlie"}}},
        {"CounterPassesOverAnInvalidMethod",
         A + std::string(Entry{"B.TXT", "bb", 12}) + C + end_marker + record(1, 1, "c1") + record(1, 2, "c2") +
             record(1, 3, "c3") + closing,
         {}, "", "c1\r\n" + eA + warning + skipped(31) + "c2\r\n" + eC, 0, {{"C:A.TXT", "alpha"}, {"C:C.TXT", "charlie"}}},
        {"UnsupportedEntryIsCounted",
         A + std::string(Entry{"X.TXT", "xx", 9}) + C + end_marker + record(1, 2, "c2") + record(1, 3, "c3") + closing,
         {}, "", eA + "c2\r\n" + unsupported(9) + "c3\r\n" + eC, 0, {{"C:A.TXT", "alpha"}, {"C:C.TXT", "charlie"}}},
        {"BadRecordWithNothingBehind", A + end_marker + "XXXXXXXXXXXX", {}, "", warning + eA, 0, fA},
        {"BadRecordThenAGoodOne", A + end_marker + "XXXXXXXX" + record(1, 1, "one") + closing, {}, "",
         warning + skipped(8) + "one\r\n" + eA, 0, fA},
        {"BadRecordThenTheArchiveComment", A + end_marker + "XXXX" + record(1, 0, "zero") + closing, {}, "y",
         warning + skipped(4) + "zero\r\n" + go_on + "y\r\n" + eA, 0, fA},
        // The record behind entry 1's comment is read while entry 1's records
        // are handled, so its warning comes before entry 1 is extracted.
        {"BadRecordBetweenEntries", A + B + end_marker + record(1, 1, "one") + "ZZZ" + record(1, 2, "two") + closing,
         {}, "", "one\r\n" + warning + skipped(3) + eA + "two\r\n" + eB, 0, fAB},
    };
}

// A stored path is put between the target and the name exactly as it stands, so it must bring its
// own closing backslash: "DOCS\" gives "DOCS\B.TXT", while "PRE" gives "PREA.TXT". It counts only
// with /P.
std::vector<Case> path_cases() {
    const std::string paths =
        ABC + end_marker + record(2, 1, "") + record(2, 2, "DOCS\\") + record(2, 3, "X\\Y\\Z\\") + closing;
    // prefix is the target as the console prints it and key is the same place as files() names it,
    // such as "D:\OUT\" and "D:OUT/". The name, archive and arguments are left empty for the loop
    // below to fill in.
    auto under = [](const std::string& prefix, const std::string& key) {
        return Case{"", "", {}, "",
                    expanding(prefix + "A.TXT") + expanding(prefix + "DOCS\\B.TXT") + expanding(prefix + "X\\Y\\Z\\C.TXT"),
                    0, {{key + "A.TXT", "alpha"}, {key + "DOCS/B.TXT", "bravo!"}, {key + "X/Y/Z/C.TXT", "charlie"}}};
    };
    std::vector<Case> v;
    for (const auto& [name, target, prefix, key] :
         std::vector<std::tuple<const char*, std::string, std::string, std::string>>{
             {"PathsIntoTheCurrentDirectory", "", "", "C:"},
             {"PathsBehindADrive", "D:", "D:", "D:"},
             {"PathsBehindADriveRoot", "D:\\", "D:\\", "D:"},
             {"PathsBehindADirectoryFromTheRoot", "\\T", "\\T\\", "C:T/"},
             {"PathsBehindARelativeDirectory", "S", "S\\", "C:S/"},
             {"PathsBehindANewDirectoryOnAnotherDrive", "D:\\OUT", "D:\\OUT\\", "D:OUT/"}}) {
        Case c = under(prefix, key);
        c.name = name;
        c.archive = paths;
        c.args = {"/p"};
        // An empty word is not passed on, so the first case runs with the switch alone and
        // extracts to the current directory.
        if (!target.empty()) c.args.push_back(target);
        v.push_back(c);
    }
    v.push_back({"PathsIgnoredWithoutP", paths, {"D:\\OUT"}, "",
                 expanding("D:\\OUT\\A.TXT") + expanding("D:\\OUT\\B.TXT") + expanding("D:\\OUT\\C.TXT"), 0,
                 {{"D:OUT/A.TXT", "alpha"}, {"D:OUT/B.TXT", "bravo!"}, {"D:OUT/C.TXT", "charlie"}}});
    v.push_back({"PathJoinedWithoutASeparator", A + end_marker + record(2, 1, "PRE") + closing, {"/P"}, "",
                 expanding("PREA.TXT"), 0, {{"C:PREA.TXT", "alpha"}}});
    v.push_back({"PathOfTheArchiveIsNotAnEntrysPath", A + end_marker + record(2, 0, "Z\\") + closing, {"/P"}, "", eA, 0, fA});
    v.push_back({"CommentAndPathOfOneEntry", A + end_marker + record(1, 1, "note") + record(2, 1, "D\\") + closing,
                 {"/P"}, "", "note\r\n" + expanding("D\\A.TXT"), 0, {{"C:D/A.TXT", "alpha"}}});
    return v;
}

// D.TXT is entry 4 and E.TXT entry 5, since the damaged B.TXT and the unsupported N.TXT are
// counted and the 8 bytes of junk are not. The records for 4 and 5 go astray if either rule
// changes.
std::vector<Case> mixed_cases() {
    const std::string archive = A + std::string(Entry{"B.TXT", "bad", 2, 7}) + std::string(Entry{"N.TXT", "nine", 9}) +
                                stored("D.TXT", "delta") + "JUNKJUNK" + stored("E.TXT", "echo") + stored("F.TXT", "") +
                                end_marker + record(2, 4, "SUB\\") + record(1, 5, "five") + closing;
    const std::string head = eA + damaged("B.TXT") + unsupported(9);
    const std::string tail = warning + skipped(8) + "five\r\n" + expanding("E.TXT") + expanding("F.TXT");
    // The exit code stays 1 from the damaged B.TXT although later entries succeed. Without /P the
    // existing D.TXT is asked about and "q" is echoed before "n" settles it; with /P the question
    // is about SUB\D.TXT.
    return {
        {"MixedOutcomes", archive, {}, "qn", head + "D.TXT" + exists + "qn\r\n" + tail, 1,
         {{"C:A.TXT", "alpha"}, {"C:D.TXT", "old"}, {"C:E.TXT", "echo"}, {"C:F.TXT", ""}},
         [](Machine& m) { m.put("C:D.TXT", "old"); }},
        {"MixedOutcomesWithPaths", archive, {"/P"}, "y",
         head + "SUB\\D.TXT" + exists + "y\r\n" + expanding("SUB\\D.TXT") + tail, 1,
         {{"C:A.TXT", "alpha"}, {"C:SUB/D.TXT", "delta"}, {"C:E.TXT", "echo"}, {"C:F.TXT", ""}},
         [](Machine& m) { m.put("C:SUB/D.TXT", "old"); }},
    };
}

std::vector<Case> all_cases() {
    std::vector<Case> v;
    // The six functions share one signature, which lets auto deduce a single pointer type for the
    // list. Cases from all of them run under one instantiation, so their names should differ
    // across the lists, not just within one.
    for (auto part : {command_tail_cases, header_cases, extraction_cases, record_cases, path_cases, mixed_cases})
        for (Case& c : part()) v.push_back(std::move(c));
    return v;
}

// Used to skip the cases rather than fail them when the build folder is not set or a program is
// not there to run.
bool have_programs() {
    return !e2e::build_dir().empty() && !e2e::program("scribx").empty() &&
           ::access((e2e::build_dir() + "/tallyset").c_str(), X_OK) == 0;
}

std::string shown(const std::string& bytes) {
    std::string out;
    // Unsigned, so that a bar cell prints as <DB>; a negative char would be widened to eight hex
    // digits and overflow the four characters planned for a byte.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, TranscriptExitCodeFilesAndDates) {
    if (!have_programs()) GTEST_SKIP() << "needs TALLYSET_BUILD_DIR with tallyset and scribx";
    const Case& c = GetParam();
    Machine m;
    ASSERT_TRUE(m.make(c.archive, c.sfx_in_c));
    if (c.setup) c.setup(m);
    // Taken after setup and before the run, so files planted by the case can be told from those
    // the program wrote.
    const Files before = m.files();
    const e2e::Outcome o = m.run(c.args, c.keys, c.env);
    // Compared in readable form first, so a difference shows as text such as <0D><0A>. A literal
    // "<" is not escaped and two different outputs could look alike, so the raw comparison that
    // follows is the one that decides.
    EXPECT_EQ(shown(o.out), shown(c.transcript)) << o.err;
    EXPECT_EQ(o.out, c.transcript);
    EXPECT_EQ(o.code, c.exit_code);
    EXPECT_EQ(m.files(), c.files);
    // Every file the run wrote carries the stored date and time (local time
    // is UTC here); the files that were there before keep theirs.
    std::tm t{};
    // Months count from 0, so 6 is July. These values repeat stamp_date and stamp_time and have to
    // change with them.
    t.tm_year = 1994 - 1900, t.tm_mon = 6, t.tm_mday = 15, t.tm_hour = 13, t.tm_min = 45, t.tm_sec = 30;
    // timegm reads the fields as UTC, matching the TZ given to the run; mktime would bring in the
    // time zone of the machine running the tests.
    const time_t stamp = ::timegm(&t);
    for (const auto& [file, bytes] : m.files()) {
        const auto it = before.find(file);
        // A planted file with unchanged contents counts as not written. A case that expects an
        // overwrite must therefore plant different bytes, as "old" against "alpha", or its date
        // goes unchecked.
        if (it != before.end() && it->second == bytes) continue;
        struct stat st {};
        ASSERT_EQ(::stat(m.host(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mtime, stamp) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Sfx, Conformance, ::testing::ValuesIn(all_cases()),
                         test_support::CaseName());

}  // namespace
