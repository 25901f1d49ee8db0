// Packing a product's files as the commands that make archives do it: the
// options they share, the progress drawn in place on standard error while
// it is a terminal, and the archive written on into an output file.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "packer/byte_sink.h"
#include "packer/entry_packer.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"

namespace tallyset {

// The packing options of `pack` and `disk`: -m METHOD, -1 ... -9 and
// -j N, with ids of their own (a command's own ids stay below first_id).
class PackingArguments {
public:
    static constexpr int first_id = 1000;
    static constexpr std::array<Option, 11> options = {{
        {first_id, "-m", "--method", "a method"},
        {first_id + 1, "-j", "--jobs", "a number of threads"},
        {first_id + 2, "-1", nullptr, nullptr},
        {first_id + 3, "-2", nullptr, nullptr},
        {first_id + 4, "-3", nullptr, nullptr},
        {first_id + 5, "-4", nullptr, nullptr},
        {first_id + 6, "-5", nullptr, nullptr},
        {first_id + 7, "-6", nullptr, nullptr},
        {first_id + 8, "-7", nullptr, nullptr},
        {first_id + 9, "-8", nullptr, nullptr},
        {first_id + 10, "-9", nullptr, nullptr},
    }};

    // Takes the argument when it is one of these options.
    bool take(const Argument& a);
    // The options as given, or nothing with the usage error in *message
    // (a method other than best, 2, 10 or 11, a number of threads outside
    // 1 to 1024).
    std::optional<packer::PackOptions> pack_options(std::string* message) const;

private:
    std::string method_ = "best";
    std::string jobs_;
    int level_ = packer::method11_default_level;
};

// Whether standard error is a terminal, where progress is shown.
bool progress_shown();

// packer::pack_files, with the progress line while it works (cleared at
// the end).
std::optional<packer::PackedFiles> pack_showing_progress(const std::vector<packer::ProductFile>& files,
                                                         const packer::PackOptions& options, std::string* error);

// An archive sent on to its output file as it is written; a failed write
// is told by the file's commit().
class OutputSink final : public packer::ByteSink {
public:
    explicit OutputSink(OutputFile& out) : out_(out) {}
    void put(const uint8_t* bytes, size_t n) override { (void)out_.write(bytes, n); }

private:
    OutputFile& out_;
};

// "12.3" for 12,345,678 bytes.
std::string megabytes(uint64_t bytes);
// packed / unpacked, 1 for nothing unpacked.
double ratio(uint64_t packed, uint64_t unpacked);

}  // namespace tallyset
