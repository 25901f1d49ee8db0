// `tallyset encode` and `tallyset decode`: a single file to and from a raw
// method 10 or 11 stream (the entry data of an archive, without a header).
// Useful to publishers who want to see what a method does to their files,
// and to the benchmarks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "packer/encoders.h"
#include "packer/product_files.h"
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

constexpr char entry_limit_text[] = "an archive entry holds at most 30,081,023";
// An entry's packed_size is below 2^31.
constexpr uint64_t largest_stream = 0x7FFFFFFF;

int failed(const char* name, const std::string& message) {
    std::fprintf(stderr, "tallyset %s: %s\n", name, message.c_str());
    return 1;
}

// The bytes to the output: standard output without -o.
int write_output(const CodecLine& line, const InputFile& input, const std::vector<uint8_t>& bytes,
                 const char* name) {
    std::string error;
    const FileIdentity inputs[] = {input.identity()};
    std::optional<OutputFile> out =
        OutputFile::create(line.output.empty() ? "-" : line.output, 0644, inputs, &error);
    if (!out) return failed(name, error);
    out->write(bytes);
    if (!out->commit(&error)) return failed(name, error);
    return 0;
}

}  // namespace

int run_encode(const CommandArguments& args) {
    int code = 0;
    const std::optional<CodecLine> line = parse(args, "encode", encode_usage, &code);
    if (!line) return code;
    std::string error;
    const std::optional<InputFile> input = InputFile::open(line->input, &error);
    if (!input) return failed("encode", error);
    // A raw stream is an entry's data, so an entry's limit holds; checked
    // before anything is read.
    std::vector<uint8_t> data;
    if (!input->read_all(data, packer::max_entry_size, entry_limit_text, &error)) return failed("encode", error);
    const std::vector<uint8_t> packed =
        packer::encoder_for(static_cast<uint8_t>(line->method))->encode(data.data(), data.size());
    return write_output(*line, *input, packed, "encode");
}

int run_decode(const CommandArguments& args) {
    int code = 0;
    const std::optional<CodecLine> line = parse(args, "decode", decode_usage, &code);
    if (!line) return code;
    std::string error;
    const std::optional<InputFile> input = InputFile::open(line->input, &error);
    if (!input) return failed("decode", error);
    std::vector<uint8_t> packed;
    if (!input->read_all(packed, largest_stream, "an entry's data is below 2,147,483,648 bytes", &error))
        return failed("decode", error);
    // A damaged or cut stream still ends (the decoders end an entry whose
    // data runs out); what it gave is written, as the extractor would.
    const packer::Expanded out =
        packer::expand_stream(static_cast<uint8_t>(line->method), packed.data(), packed.size(), SIZE_MAX);
    return write_output(*line, *input, out.bytes, "decode");
}

}  // namespace tallyset
