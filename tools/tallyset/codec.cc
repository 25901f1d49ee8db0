// `tallyset encode` and `tallyset decode`: a single file to and from a raw
// method 10 or 11 stream (the entry data of an archive, without a header).
// Useful to publishers who want to see what a method does to their files,
// and to the benchmarks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "packer/encoders.h"
#include "packer/product_files.h"
#include "packer/stream_decoder.h"
#include "platform/host/crc16_sliced.h"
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

struct Decoded {
    uint16_t crc = 0;
    uint64_t size = 0;
    bool too_large = false;
};

// The plan that tells a whole stream from one whose data ran out: the
// extractor's blocks and rooms, end_of_input only after the data, and the
// last byte offered alone, so that an end code met before it shows as
// bytes left over (a call that reads the end code counts all it was offered
// as used up).
packer::DrivePlan whole_stream_plan(size_t size) {
    packer::DrivePlan plan = packer::plan_extractor();
    plan.end_of_input_late = true;
    const size_t block = plan.chunk(0);
    plan.chunk = [size, block, offered = size_t{0}](size_t) mutable {
        const size_t before_last = size == 0 ? 0 : size - 1;
        const size_t n = offered < before_last ? std::min(block, before_last - offered) : 1;
        offered += n;
        return n;
    };
    return plan;
}

packer::DriveResult decode(const decoders::Decoder& decoder, size_t size, const packer::Source& read, Decoded& d,
                           const packer::Sink& sink) {
    return packer::feed_decoder(decoder, size, read, whole_stream_plan(size),
                                [&](const uint8_t* bytes, size_t count) {
                                    d.size += count;
                                    if (d.size > packer::max_entry_size) {
                                        d.too_large = true;
                                        return false;
                                    }
                                    d.crc = platform::host::crc16_host(d.crc, bytes, count);
                                    return !sink || sink(bytes, count);
                                });
}

// For a stream whose data ran out before the decoder ended it: whether its
// end lay within the data all the same. A sound method 11 stream may end
// so: the 8 bits its last distance code is looked up by may reach past the
// data, though the code itself lies within it. So the stream is decoded
// again with one byte behind it, once 0x00 and once 0xFF: a whole stream
// then ends by itself, both times with exactly the bytes it gave; a cut
// one reads into the added byte, which the two fill differently.
bool ends_within(const decoders::Decoder& decoder, size_t size, const packer::Source& read, const Decoded& first) {
    for (const uint8_t pad : {uint8_t{0x00}, uint8_t{0xFF}}) {
        const packer::Source padded = [&](size_t offset, uint8_t* out, size_t count) {
            const size_t real = offset < size ? std::min(count, size - offset) : 0;
            if (!read(offset, out, real)) return false;
            std::fill(out + real, out + count, pad);  // at most the one byte behind the stream
            return true;
        };
        Decoded again;
        const packer::DriveResult r = decode(decoder, size + 1, padded, again, nullptr);
        if (!r.completed_by_itself || again.too_large || again.size != first.size || again.crc != first.crc)
            return false;
    }
    return true;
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
    if (input->size() > largest_stream)
        return failed("decode", shown(input->path()) + " is " + std::to_string(input->size()) +
                                    " bytes; an entry's data is below 2,147,483,648 bytes");
    const size_t size = static_cast<size_t>(input->size());
    // Read as the feed reaches it, a block at a time.
    const packer::Source from_file = [&](size_t offset, uint8_t* out, size_t count) {
        size_t got = 0;
        if (!input->read_at(offset, out, count, &got, &error)) return false;
        if (got != count) error = "cannot read " + shown(input->path()) + ": it shrank while being read";
        return got == count;
    };
    const FileIdentity inputs[] = {input->identity()};
    std::optional<OutputFile> out =
        OutputFile::create(line->output.empty() ? "-" : line->output, 0644, inputs, &error);
    if (!out) return failed("decode", error);

    // The output goes to the file block by block, as the extractor writes
    // it, so that memory holds one input block and one output block.
    const decoders::Decoder& decoder = *decoders::decoder_for(static_cast<uint8_t>(line->method));
    Decoded decoded;
    const packer::DriveResult r = decode(decoder, size, from_file, decoded, [&](const uint8_t* bytes, size_t count) {
        return out->write(bytes, count);
    });
    if (r.read_failed) return failed("decode", error);
    if (!r.violation.empty()) return failed("decode", "the decoder broke its contract: " + r.violation);
    if (decoded.too_large)
        return failed("decode", "the stream gives more than " + std::to_string(packer::max_entry_size) +
                                    " bytes, more than an entry holds: not an entry's data");
    if (r.stopped) {  // a write failed; commit() says how
        (void)out->commit(&error);
        return failed("decode", error);
    }
    // What the extractor would have written is out; whether the stream
    // was whole decides between keeping it and saying it is not.
    if (r.completed_by_itself && r.consumed < size)
        return failed("decode", "the stream's end code comes before the last of its " + std::to_string(size) +
                                    " bytes; what follows it is not part of it");
    if (!r.completed_by_itself && !ends_within(decoder, size, from_file, decoded))
        return failed("decode", "the stream is cut short: its data ends before its end code");
    if (!out->commit(&error)) return failed("decode", error);
    return 0;
}

}  // namespace tallyset
