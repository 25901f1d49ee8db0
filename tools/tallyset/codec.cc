// `tallyset encode` and `tallyset decode`: a single file to and from a raw
// method 10 or 11 stream (the entry data of an archive, without a header).
// Useful to publishers who want to see what a method does to their files,
// and to the benchmarks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/method10.h"
#include "decoders/method11.h"
#include "packer/method10_encoder.h"
#include "packer/method11_encoder.h"
#include "tools/tallyset/command.h"

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), {});
    return !f.bad();
}

// Parses "-m N" / "--method N", "-o FILE" and one input file.
bool parse(const std::vector<std::string>& args, int& method, std::string& output, std::string& input,
           const char* name) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-m" || a == "--method") && i + 1 < args.size()) {
            method = std::atoi(args[++i].c_str());
        } else if ((a == "-o" || a == "--output") && i + 1 < args.size()) {
            output = args[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "tallyset %s: unknown option '%s'\n", name, a.c_str());
            return false;
        } else if (input.empty()) {
            input = a;
        } else {
            std::fprintf(stderr, "tallyset %s: more than one input file\n", name);
            return false;
        }
    }
    if (method != 10 && method != 11) {
        std::fprintf(stderr, "tallyset %s: give the method with -m 10 or -m 11\n", name);
        return false;
    }
    if (input.empty()) {
        std::fprintf(stderr, "tallyset %s: no input file\n", name);
        return false;
    }
    return true;
}

bool write_output(const std::string& output, const std::vector<uint8_t>& bytes, const char* name) {
    if (output.empty() || output == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "tallyset %s: cannot write to standard output\n", name);
            return false;
        }
        return true;
    }
    // Written beside the target and renamed, so a failure leaves no half file.
    std::string tmp = output + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), output.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "tallyset %s: cannot write %s: %s\n", name, output.c_str(), std::strerror(errno));
    }
    return ok;
}

int run_encode(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("usage: tallyset encode -m 10|11 [-o OUTPUT] FILE\n"
                    "Compresses FILE into a raw method 10 or 11 stream (no archive header).\n"
                    "Without -o the stream goes to standard output.\n");
        return 0;
    }
    int method = 0;
    std::string output, input;
    if (!parse(args, method, output, input, "encode")) return 2;
    std::vector<uint8_t> data;
    if (!read_file(input, data)) {
        std::fprintf(stderr, "tallyset encode: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> packed = method == 10 ? packer::method10_encode(data.data(), data.size())
                                               : packer::method11_encode(data.data(), data.size());
    return write_output(output, packed, "encode") ? 0 : 1;
}

int run_decode(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("usage: tallyset decode -m 10|11 [-o OUTPUT] STREAM\n"
                    "Expands a raw method 10 or 11 stream, as the self-extractor does.\n"
                    "Without -o the bytes go to standard output.\n");
        return 0;
    }
    int method = 0;
    std::string output, input;
    if (!parse(args, method, output, input, "decode")) return 2;
    std::vector<uint8_t> packed;
    if (!read_file(input, packed)) {
        std::fprintf(stderr, "tallyset decode: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    auto init = method == 10 ? method10::decoder_init : method11::decoder_init;
    auto step = method == 10 ? method10::decoder_step : method11::decoder_step;
    std::vector<uint8_t> state(method10::decoder_state_size(), 0);
    std::vector<uint8_t> out;
    std::vector<uint8_t> room(4096);
    init(platform::FarBytes{state.data()});
    const size_t block = 65024;
    bool done = false;
    for (size_t pos = 0; !done;) {
        size_t len = std::min(block, packed.size() - pos);
        size_t off = pos;
        pos += len;
        uint16_t eoi = (len == 0 || pos == packed.size()) ? 1 : 0;
        size_t left = len;
        do {
            uint16_t ic = static_cast<uint16_t>(left), oc = 4096;
            uint16_t r = step(platform::FarBytes{packed.data() + off}, &ic, platform::FarBytes{room.data()},
                              &oc, platform::FarBytes{state.data()}, eoi);
            out.insert(out.end(), room.begin(), room.begin() + oc);
            off += ic;
            left -= ic;
            if ((r & 0xFF) == 1) done = true;
        } while (!done && left > 0);
    }
    return write_output(output, out, "decode") ? 0 : 1;
}

}  // namespace

TALLYSET_COMMAND("encode", "compress a file into a raw method 10 or 11 stream", run_encode);
TALLYSET_COMMAND("decode", "expand a raw method 10 or 11 stream", run_decode);
