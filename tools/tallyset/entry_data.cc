#include "tools/tallyset/entry_data.h"

#include <algorithm>
#include <vector>

#include "decoders/decoder.h"
#include "extractor/archive.h"
#include "packer/stream_decoder.h"
#include "platform/host/crc16_sliced.h"
#include "tools/tallyset/archive_walk.h"
#include "tools/tallyset/file_io.h"
#include "tools/tallyset/text.h"

namespace tallyset {
namespace {

// The largest output of an entry: unpacked_size's high 16 bits at most 458.
constexpr uint64_t entry_limit = (uint64_t{extractor::unpacked_size_high_limit} + 1) << 16;

}  // namespace

bool expand_entry(const InputFile& file, const WalkEntry& e, const EntrySink& sink, EntryOutput& out,
                  std::string* error) {
    out = EntryOutput{};
    const extractor::EntryHeader& h = e.header;
    const uint64_t held = std::min<uint64_t>(h.packed_size, file.size() - std::min(file.size(), e.data_at));
    auto take = [&](const uint8_t* bytes, size_t count) {
        out.crc = platform::host::crc16_host(out.crc, bytes, count);
        out.size += count;
        if (out.size > entry_limit) {
            out.too_large = true;
            return false;
        }
        if (sink && !sink(bytes, count)) {
            out.refused = true;
            return false;
        }
        return true;
    };
    if (h.method == extractor::method_stored) {
        std::vector<uint8_t> block(65024);
        for (uint64_t done = 0; done < held;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), held - done));
            size_t got = 0;
            if (!file.read_at(e.data_at + done, block.data(), want, &got, error)) return false;
            if (got == 0) break;
            if (!take(block.data(), got)) return true;
            done += got;
        }
        out.cut = held < h.packed_size;
        return true;
    }
    // The packed data read a block at a time and the output only passed
    // through, as the extractor reads and writes them; an entry that gives
    // more than any entry can be is damaged however it goes on. Where the
    // file ends inside the data, the last block is offered as if more were
    // to come, as the extractor's short read is, so that the decoder tells
    // whether its stream ended by itself.
    packer::DrivePlan plan = packer::plan_extractor();
    const bool cut = held < h.packed_size;
    plan.end_of_input_late = cut;
    const packer::DriveResult r = packer::feed_decoder(
        *decoders::decoder_for(h.method), static_cast<size_t>(held),
        [&](size_t offset, uint8_t* bytes, size_t count) {
            size_t got = 0;
            return file.read_at(e.data_at + offset, bytes, count, &got, error) && got == count;
        },
        plan, take);
    if (r.read_failed) {
        if (error->empty()) *error = "cannot read " + shown(file.path()) + ": it shrank while being read";
        return false;
    }
    out.cut = cut && !r.completed_by_itself;
    return true;
}

}  // namespace tallyset
