// In-process decoding throughput of the method 10 and 11 decoders, driven as
// the extractor drives them: input in blocks of 65,024 bytes, output rooms of
// 4,096 bytes into a 65,024-byte output block that is emptied whenever 500
// bytes or fewer are free in it.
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

#include "decoders/method10.h"
#include "decoders/method11.h"

namespace {

using Step = uint16_t (*)(platform::FarBytes, uint16_t*, platform::FarBytes, uint16_t*,
                          platform::FarBytes, uint16_t);
using Init = void (*)(platform::FarBytes);

constexpr size_t block_size = 65024;

std::vector<uint8_t> read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "decoder_bench: cannot read %s\n", path);
        std::exit(1);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Decodes packed; gives the output size and, when sink is given, the bytes.
size_t decode(Init init, Step step, const std::vector<uint8_t>& packed, std::vector<uint8_t>& state,
              std::vector<uint8_t>& out_block, std::vector<uint8_t>* sink) {
    init(platform::FarBytes{state.data()});
    size_t produced_total = 0, fill = 0, pos = 0;
    for (;;) {
        size_t len = std::min(block_size, packed.size() - pos);
        const uint8_t* in = packed.data() + pos;
        pos += len;
        uint16_t eoi = (len == 0 || pos == packed.size()) ? 1 : 0;
        size_t off = 0, left = len;
        do {
            if (out_block.size() - fill <= 500) {
                if (sink) sink->insert(sink->end(), out_block.begin(), out_block.begin() + fill);
                fill = 0;
            }
            uint16_t room = static_cast<uint16_t>(std::min<size_t>(out_block.size() - fill, 4096));
            uint16_t ic = static_cast<uint16_t>(left), oc = room;
            uint16_t r = step(platform::FarBytes{const_cast<uint8_t*>(in) + off}, &ic,
                              platform::FarBytes{out_block.data() + fill}, &oc,
                              platform::FarBytes{state.data()}, eoi);
            fill += oc;
            produced_total += oc;
            if ((r & 0xFF) == 1) {
                if (sink) sink->insert(sink->end(), out_block.begin(), out_block.begin() + fill);
                return produced_total;
            }
            off += ic;
            left -= ic;
        } while (left > 0);
    }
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
    if ((method != 10 && method != 11) || files.empty()) {
        std::fprintf(stderr, "usage: decoder_bench -m 10|11 [-r RUNS] [--expect ORIGINAL] PACKED...\n");
        return 2;
    }
    Init init = method == 10 ? method10::decoder_init : method11::decoder_init;
    Step step = method == 10 ? method10::decoder_step : method11::decoder_step;
    std::vector<uint8_t> state(method10::decoder_state_size(), 0);
    std::vector<uint8_t> out_block(block_size);

    for (const char* file : files) {
        std::vector<uint8_t> packed = read_all(file);
        std::vector<uint8_t> first;
        size_t bytes = decode(init, step, packed, state, out_block, &first);
        if (expect) {
            std::vector<uint8_t> want = read_all(expect);
            if (want != first) {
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
            size_t n = decode(init, step, packed, state, out_block, nullptr);
            auto t1 = std::chrono::steady_clock::now();
            if (n != bytes) return 1;
            t.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::sort(t.begin(), t.end());
        auto q = [&](double p) {
            double pos = p * (t.size() - 1);
            size_t i = static_cast<size_t>(pos);
            return i + 1 >= t.size() ? t.back() : t[i] + (pos - i) * (t[i + 1] - t[i]);
        };
        const char* base = std::strrchr(file, '/');
        base = base ? base + 1 : file;
        double med = q(0.5);
        std::printf("RESULT peer=m%d file=%s bytes=%zu runs=%d median_s=%.9f min_s=%.9f q1_s=%.9f "
                    "q3_s=%.9f max_s=%.9f MBps=%.1f ns_per_byte=%.3f\n",
                    method, base, bytes, runs, med, t.front(), q(0.25), q(0.75), t.back(),
                    bytes / med / 1e6, med / bytes * 1e9);
    }
    return 0;
}
