// `tallyset encode` and `tallyset decode`: a single file to and from a raw
// method 10 or 11 stream (the entry data of an archive, without a header).
// Useful to publishers who want to see what a method does to their files,
// and to the benchmarks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/method10_encoder.h"
#include "packer/method11_encoder.h"
#include "packer/stream_decoder.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"

namespace {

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
    std::string error;
    if (tallyset::replace_file(output.empty() ? "-" : output, bytes, 0644, &error)) return true;
    std::fprintf(stderr, "tallyset %s: %s\n", name, error.c_str());
    return false;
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
    if (!tallyset::read_file(input, data)) {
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
    if (!tallyset::read_file(input, packed)) {
        std::fprintf(stderr, "tallyset decode: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    // A damaged or cut stream still ends (the decoders end an entry whose
    // data runs out); what it gave is written, as the extractor would.
    const packer::Expanded out =
        packer::expand_stream(static_cast<uint8_t>(method), packed.data(), packed.size(), SIZE_MAX);
    return write_output(output, out.bytes, "decode") ? 0 : 1;
}

}  // namespace

TALLYSET_COMMAND("encode", "compress a file into a raw method 10 or 11 stream", run_encode);
TALLYSET_COMMAND("decode", "expand a raw method 10 or 11 stream", run_decode);
