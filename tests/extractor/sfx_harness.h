// Running the whole extractor on FakeServices: the self-extracting file is
// C:\SCRIBX.EXE, a program stand-in of program_size bytes followed by the
// archive, and the program's own pair points behind the stand-in.
#pragma once

#include <string>
#include <string_view>

#include "extractor/driver.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_services.h"

namespace extractor_test {

constexpr size_t program_size = 300;
inline constexpr char own_path[] = "C:\\SCRIBX.EXE";

inline int run_sfx(test_support::FakeServices& dos, const std::string& archive,
                   std::string_view tail = "", std::string_view keys = "") {
    dos.put_file(own_path, test_support::program_filler(program_size) + archive, 0,
                 test_support::dos_date(2001, 2, 3), test_support::dos_time(4, 5, 6));
    dos.set_command_tail(tail);
    dos.type_keys(keys);
    extractor::OwnFields own{static_cast<uint32_t>(program_size), "SCRIBX.EXE"};
    try {
        extractor::run_extractor(dos, own);
    } catch (const test_support::ProgramExit& e) {
        return e.code;
    } catch (const test_support::FakeAbort&) {
        return -1;
    }
    return -2;  // returned without exit
}

// The console bytes of the progress bar and the lines around it.
inline std::string cells(char c, int n) { return std::string(static_cast<size_t>(n), c); }
inline const std::string empty_bar = " " + cells('\xB0', 10) + cells('\x08', 10);
inline std::string expanded(std::string_view path) {
    return "Expanding " + std::string(path) + empty_bar + cells('\xDB', 10) + cells('\x08', 10) +
           "Finished. \r\n";
}
inline std::string damaged(std::string_view path, int shown = 10) {
    return "Expanding " + std::string(path) + empty_bar + cells('\xDB', shown) +
           cells('\x08', shown) + "CRC mismatch, file damaged.\r\n";
}
inline const std::string warning = "Warning!  Encountered bad archive header!\r\n";
inline std::string skipped(int n) { return "Skipped " + std::to_string(n) + " bytes.\r\n"; }

}  // namespace extractor_test
