/*
 * Turns the shared packing options into packer::PackOptions and runs the packer with a progress
 * line on standard error. Arguments are first stored as given through take(); pack_options()
 * checks them afterwards, so a bad method or thread count is reported there and not while
 * arguments are read. The progress callback is handed over only when standard error is a terminal,
 * so redirected output stays free of control sequences.
 */
#include "tools/tallyset/packing.h"

#include <unistd.h>

#include <cstdio>

#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

// One line on the terminal, drawn again in place.
void show_progress(const packer::PackProgress& p) {
    std::fprintf(stderr, "\r\033[K%zu of %zu  %s  %s of %s MB", p.entries_done, p.entries, p.current.c_str(),
                 megabytes(p.bytes_done).c_str(), megabytes(p.bytes).c_str());
    if (p.unpacked_done > 0) std::fprintf(stderr, "  ratio %.3f", ratio(p.packed_done, p.unpacked_done));
    std::fflush(stderr);
}

}  // namespace

bool PackingArguments::take(const Argument& a) {
    if (a.id == first_id) {
        method_ = a.value;
    } else if (a.id == first_id + 1) {
        jobs_ = a.value;
    } else if (a.id >= first_id + 2 && a.id <= first_id + 10) {
        // The ids run in step with the digits: -1 has first_id + 2 and gives level 1, -9 has
        // first_id + 10 and gives level 9. The last one given wins.
        level_ = a.id - (first_id + 2) + 1;
    } else {
        return false;
    }
    return true;
}

std::optional<packer::PackOptions> PackingArguments::pack_options(std::string* message) const {
    packer::PackOptions o;
    o.level = level_;
    const std::optional<unsigned long> method = parse_number(method_, 255);
    if (method_ == "best") {
        o.method = packer::MethodChoice::best;
    } else if (method == 2 || method == 10 || method == 11) {
        // The number is cast straight to the enum, so MethodChoice must keep 2, 10 and 11 as its
        // values for these methods.
        o.method = static_cast<packer::MethodChoice>(*method);
    } else {
        *message = "method '" + shown(method_) + "': give best, 2, 10 or 11";
        return std::nullopt;
    }
    if (!jobs_.empty()) {
        const std::optional<unsigned long> jobs = parse_number(jobs_, 1024);
        if (!jobs || *jobs == 0) {
            *message = "-j takes a number of threads, 1 to 1024";
            return std::nullopt;
        }
        o.threads = static_cast<unsigned>(*jobs);
    }
    return o;
}

bool progress_shown() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<packer::PackedFiles> pack_showing_progress(const std::vector<packer::ProductFile>& files,
                                                         const packer::PackOptions& options, std::string* error) {
    const bool terminal = progress_shown();
    std::optional<packer::PackedFiles> packed =
        packer::pack_files(files, options, terminal ? packer::ProgressFn(show_progress) : nullptr, error);
    if (terminal) std::fputs("\r\033[K", stderr);
    return packed;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    // Millions of bytes, not 1,048,576; even the largest uint64_t needs only 16 characters here.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

double ratio(uint64_t packed, uint64_t unpacked) {
    return unpacked == 0 ? 1.0 : static_cast<double>(packed) / static_cast<double>(unpacked);
}

}  // namespace tallyset
