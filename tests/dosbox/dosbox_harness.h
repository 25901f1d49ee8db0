// Runs for the DOSBox tests: `tallyset dosbox` headless with keys on
// standard input, the host build of the same program on the same inputs,
// and the screen dumps of both.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace dosbox_testing {

using e2e::read_file;
using e2e::TempDir;
using e2e::write_file;

// Whether a program is on PATH.
bool on_path(const std::string& program);

// Skips the test, saying why, when DOSBox is not installed; every other
// missing piece (the DOS build, mtools) fails it.
#define SKIP_WITHOUT_DOSBOX()                                                                   \
    do {                                                                                        \
        if (!::dosbox_testing::on_path("dosbox"))                                               \
            GTEST_SKIP() << "dosbox is not installed (Debian's dosbox package; scripts/setup " \
                            "installs it): the DOS build was not run in DOSBox";                \
    } while (0)

struct Outcome {
    std::string out;   // standard output, raw bytes
    std::string err;
    int code = -1;
    std::string dump;  // TALLYSET_SCREEN; "" when none was written
};

// Files by DOS name, bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// A FAT12 floppy image of the size (360, 720, 1440 KB ...) at path, with the
// volume label and the files ("SUB/NAME.TXT" in a folder), made with mtools; fails the test
// when mtools is missing or fails (wrap the call in ASSERT_NO_FATAL_FAILURE).
void floppy_image(const std::string& path, int kilobytes, const std::string& label, const Files& files);

// `tallyset dosbox --headless ARGS`, keys on standard input.
Outcome dosbox(const std::vector<std::string>& args, const std::string& keys);

// A host program of the build run as from a host shell in cwd, with env
// added to a plain environment (PATH, TALLYSET_SCREEN).
Outcome host(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
         const std::vector<std::string>& env, const std::string& keys);

std::string build_path(const std::string& relative);  // below TALLYSET_BUILD_DIR

// The dump without its "beeps" line, which DOSBox cannot give.
std::string without_beeps(const std::string& dump);

// The dump's row (1-based) as text, "" past the end.
std::string dump_row(const std::string& dump, size_t row);

// One line of the dump that starts with `word ` ("cursor", "keys", ...),
// without the word; "" when missing.
std::string dump_line(const std::string& dump, const std::string& word);

}  // namespace dosbox_testing
