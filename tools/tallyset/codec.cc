// `tallyset encode` and `tallyset decode`: a single file to and from a raw
// method 10 or 11 stream (the entry data of an archive, without a header).
// Useful to publishers who want to see what a method does to their files,
// and to the benchmarks.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "packer/encoders.h"
#include "packer/stream_decoder.h"
#include "tools/tallyset/command.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/options.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

const char encode_usage[] =
    "usage: tallyset encode -m 10|11 [-o OUTPUT] FILE\n"
    "Compresses FILE into a raw method 10 or 11 stream (no archive header).\n"
    "Without -o the stream goes to standard output.\n";
const char decode_usage[] =
    "usage: tallyset decode -m 10|11 [-o OUTPUT] STREAM\n"
    "Expands a raw method 10 or 11 stream, as the self-extractor does.\n"
    "Without -o the bytes go to standard output.\n";

enum { help, method_option, output_option };
constexpr Option options[] = {
    {help, "-h", "--help", nullptr},
    {method_option, "-m", "--method", "a method number"},
    {output_option, "-o", "--output", "a file name"},
};

struct CodecLine {
    int method = 0;
    std::string output, input;
};

// The method, the output and the one input file; on a usage error the exit
// code (2) in *code, and 0 for --help.
std::optional<CodecLine> parse(const CommandArguments& args, const char* name, const char* usage,
                               int* code) {
    CodecLine line;
    std::string method_text;
    std::vector<std::string> inputs;
    OptionReader reader(args, options);
    for (Argument a; reader.next(a);) {
        switch (a.id) {
            case help: std::fputs(usage, stdout); *code = 0; return std::nullopt;
            case method_option: method_text = a.value; break;
            case output_option: line.output = a.value; break;
            default: inputs.push_back(a.value); break;
        }
    }
    *code = 2;
    if (!reader.error().empty()) {
        usage_error(name, reader.error(), usage);
        return std::nullopt;
    }
    const std::optional<unsigned long> method = parse_number(method_text, 255);
    if (!method || (*method != 10 && *method != 11)) {
        usage_error(name,
                    method_text.empty() ? std::string("give the method with -m 10 or -m 11")
                                        : "method '" + shown(method_text) + "': give 10 or 11",
                    usage);
        return std::nullopt;
    }
    if (inputs.size() != 1) {
        usage_error(name, inputs.empty() ? "no input file" : "more than one input file", usage);
        return std::nullopt;
    }
    line.method = static_cast<int>(*method);
    line.input = inputs[0];
    return line;
}

bool write_output(const std::string& output, const std::vector<uint8_t>& bytes, const char* name) {
    std::string error;
    if (replace_file(output.empty() ? "-" : output, bytes, 0644, &error)) return true;
    std::fprintf(stderr, "tallyset %s: %s\n", name, error.c_str());
    return false;
}

}  // namespace

int run_encode(const CommandArguments& args) {
    int code = 0;
    const std::optional<CodecLine> line = parse(args, "encode", encode_usage, &code);
    if (!line) return code;
    std::vector<uint8_t> data;
    if (!read_file(line->input, data)) {
        std::fprintf(stderr, "tallyset encode: cannot read %s: %s\n", line->input.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> packed =
        packer::encoder_for(static_cast<uint8_t>(line->method))->encode(data.data(), data.size());
    return write_output(line->output, packed, "encode") ? 0 : 1;
}

int run_decode(const CommandArguments& args) {
    int code = 0;
    const std::optional<CodecLine> line = parse(args, "decode", decode_usage, &code);
    if (!line) return code;
    std::vector<uint8_t> packed;
    if (!read_file(line->input, packed)) {
        std::fprintf(stderr, "tallyset decode: cannot read %s: %s\n", line->input.c_str(), std::strerror(errno));
        return 1;
    }
    // A damaged or cut stream still ends (the decoders end an entry whose
    // data runs out); what it gave is written, as the extractor would.
    const packer::Expanded out =
        packer::expand_stream(static_cast<uint8_t>(line->method), packed.data(), packed.size(), SIZE_MAX);
    return write_output(line->output, out.bytes, "decode") ? 0 : 1;
}

}  // namespace tallyset
