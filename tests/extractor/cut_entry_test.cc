// A self-extracting file that ends inside an entry's packed data while the
// entry still needs it: the entry is damaged ("CRC mismatch, file
// damaged.", the file deleted, status 1), even when the bytes that are there
// match the CRC. Regression: the CRC-16 of zeros is 0, so an entry of zeros
// cut anywhere gave "Finished." and a file shorter than stored (2,242,918
// instead of 5,242,880 bytes). An entry whose decoder finished within the
// bytes that are there did not need the rest, and stays sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/extractor/packed_entries.h"
#include "tests/extractor/sfx_harness.h"
#include "tests/support/case_name.h"

namespace {

using namespace extractor_test;
using test_support::ArchiveBuilder;
using test_support::FakeServices;

struct CutCase {
    const char* name;
    int method;
    size_t surplus;  // packed bytes behind the method's end code, counted in packed_size
    double kept;     // share of the packed bytes the file still holds
    bool damaged;
};

class CutByTheEndOfTheFile : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutByTheEndOfTheFile, EntryStillNeedingItsDataIsDamaged) {
    const CutCase& c = GetParam();
    const std::string zeros(100000, '\0');
    std::string body = c.method == 2 ? zeros : packed(c.method, zeros);
    body += std::string(c.surplus, '\x55');
    ArchiveBuilder whole;
    add(whole, c.method, "Z.DAT", zeros, &body);
    const std::string archive = whole.bytes();
    const size_t header = archive.size() - body.size();
    const std::string cut = archive.substr(0, header + static_cast<size_t>(static_cast<double>(body.size()) * c.kept));

    FakeServices dos;
    const int status = run_sfx(dos, cut);
    // The bar as far as the bytes produced reach (zeros produced up to the
    // cut), then the verdict over it; then the walk meets the end of the file.
    const size_t at = dos.transcript.find("CRC mismatch");
    if (c.damaged) {
        ASSERT_NE(at, std::string::npos) << test_support::visible(dos.transcript);
        const size_t shown = std::count(dos.transcript.begin(), dos.transcript.end(), '\xDB');
        EXPECT_EQ(test_support::visible(dos.transcript),
                  test_support::visible(damaged("Z.DAT", static_cast<int>(shown)) + warning));
        EXPECT_LT(shown, 10u);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(dos.find("C:\\Z.DAT"), nullptr) << "the cut file is deleted";
    } else {
        EXPECT_EQ(test_support::visible(dos.transcript), test_support::visible(expanded("Z.DAT") + warning));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dos.contents("C:\\Z.DAT"), zeros);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Extractor, CutByTheEndOfTheFile,
    ::testing::Values(CutCase{"StoredZeros", 2, 0, 0.6, true},
                      CutCase{"StoredZerosCutAtABlockEnd", 2, 0, 0.65024, true},
                      CutCase{"Method10Zeros", 10, 0, 0.5, true},
                      CutCase{"Method11Zeros", 11, 0, 0.5, true},
                      CutCase{"Method11CutInTheBytesBehindItsEndCode", 11, 40, 0.99, false},
                      CutCase{"Method10CutInTheBytesBehindItsEndCode", 10, 40, 0.99, false}),
    test_support::CaseName());

}  // namespace
