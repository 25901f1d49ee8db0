// In-process decoding throughput of the method 10 and 11 decoders, driven as
// the extractor drives them (packer/stream_decoder.h, plan_extractor).
//
//   decoder_bench -m 10|11 [-r RUNS] [--expect ORIGINAL] PACKED...
//
// Each stream is decoded once and compared with ORIGINAL (when given) before
// it is timed. Prints one RESULT line per stream (median seconds per decode,
// MB/s of output), the format the shared benchmark harness reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "packer/stream_decoder.h"

namespace {

// Loads a packed stream into memory, decodes it once through a sink that collects the output, then
// repeats the decode without a sink under a steady clock and reduces the sorted times to
// quantiles. One decoder, drive plan and state block, set up before the first stream, serve every
// decode. An unreadable file, a reported violation or a wrong result ends the process with status
// 1, so later streams are not reached.
std::vector<uint8_t> read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "decoder_bench: cannot read %s\n", path);
        std::exit(1);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
    int method = 0, runs = 11;
    const char* expect = nullptr;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-m" || a == "--method") && i + 1 < argc) method = std::atoi(argv[++i]);
        else if ((a == "-r" || a == "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--expect" && i + 1 < argc) expect = argv[++i];
        else if (a == "-h" || a == "--help") {
            std::printf("usage: decoder_bench -m 10|11 [-r RUNS] [--expect ORIGINAL] PACKED...\n");
            return 0;
        } else files.push_back(argv[i]);
    }
    // The range is tested before narrowing to 8 bits; otherwise 266 would wrap to 10 and select a
    // real decoder.
    const decoders::Decoder* decoder =
        method >= 0 && method <= 255 ? decoders::decoder_for(static_cast<uint8_t>(method)) : nullptr;
    if (decoder == nullptr || files.empty()) {
        std::fprintf(stderr, "usage: decoder_bench -m 10|11 [-r RUNS] [--expect ORIGINAL] PACKED...\n");
        return 2;
    }
    // Allocated once and captured by reference in decode, so no timed run pays for the allocation.
    std::vector<uint8_t> state(decoders::decoder_state_size(), 0);
    const packer::DrivePlan plan = packer::plan_extractor();
    // Each run decodes the whole stream; the decoders must finish it.
    auto decode = [&](const std::vector<uint8_t>& packed, const packer::Sink& sink) {
        const packer::DriveResult r = packer::feed_decoder(*decoder, packed.data(), packed.size(), plan, sink, &state);
        if (!r.violation.empty()) {
            std::fprintf(stderr, "decoder_bench: %s\n", r.violation.c_str());
            std::exit(1);
        }
        return r.produced;
    };

    for (const char* file : files) {
        std::vector<uint8_t> packed = read_all(file);
        std::vector<uint8_t> first;
        size_t bytes = decode(packed, [&](const uint8_t* p, size_t n) {
            first.insert(first.end(), p, p + n);
            return true;
        });
        if (expect) {
            std::vector<uint8_t> want = read_all(expect);
            if (want != first) {
                // The four-iterator mismatch stops at the shorter end: if 90 decoded bytes match
                // the start of 100 expected ones, the reported position is 90.
                size_t at = std::mismatch(want.begin(), want.end(), first.begin(), first.end()).first -
                            want.begin();
                std::fprintf(stderr, "decoder_bench: %s decodes wrongly (%zu bytes, expected %zu; first difference at %zu)\n",
                             file, first.size(), want.size(), at);
                return 1;
            }
        }
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            // With no sink, the copying into a growing vector that the first decode did stays out
            // of the measured time.
            size_t n = decode(packed, nullptr);
            auto t1 = std::chrono::steady_clock::now();
            // Each timed run must yield the byte count of the first decode, or no RESULT line is
            // printed for the stream.
            if (n != bytes) return 1;
            t.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::sort(t.begin(), t.end());
        // Interpolates linearly between neighbours, so t must already be sorted and non-empty
        // (runs is at least 1). With 11 runs, q(0.25) has pos 2.5 and gives the midpoint of t[2]
        // and t[3]; with one run every quantile is t.back().
        auto q = [&](double p) {
            double pos = p * (t.size() - 1);
            size_t i = static_cast<size_t>(pos);
            return i + 1 >= t.size() ? t.back() : t[i] + (pos - i) * (t[i + 1] - t[i]);
        };
        const char* base = std::strrchr(file, '/');
        base = base ? base + 1 : file;
        double med = q(0.5);
        // MB means 1e6 bytes: 50,000,000 bytes at a median of 0.1 s print as 500.0 MBps and 2.000
        // ns_per_byte.
        std::printf("RESULT peer=m%d file=%s bytes=%zu runs=%d median_s=%.9f min_s=%.9f q1_s=%.9f "
                    "q3_s=%.9f max_s=%.9f MBps=%.1f ns_per_byte=%.3f\n",
                    method, base, bytes, runs, med, t.front(), q(0.25), q(0.75), t.back(),
                    bytes / med / 1e6, med / bytes * 1e9);
    }
    return 0;
}
