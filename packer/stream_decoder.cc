#include "packer/stream_decoder.h"

#include <algorithm>

#include "decoders/method10.h"
#include "decoders/method11.h"

namespace packer {

Expanded expand_stream(uint8_t method, const uint8_t* packed, size_t size, size_t limit) {
    constexpr size_t block = 65024;
    constexpr uint16_t room = 4096;
    auto init = method == 10 ? method10::decoder_init : method11::decoder_init;
    auto step = method == 10 ? method10::decoder_step : method11::decoder_step;
    std::vector<uint8_t> state(method10::decoder_state_size(), 0);
    const platform::FarBytes st{state.data()};
    Expanded out{{}, false};
    init(st);
    for (size_t pos = 0;;) {
        // A copy of each block, so the decoder sees exactly the bytes the
        // extractor's input block would hold and nothing behind them.
        const size_t len = std::min(block, size - pos);
        std::vector<uint8_t> in(packed + pos, packed + pos + len);
        pos += len;
        const uint16_t end_of_input = (len == 0 || pos == size) ? 1 : 0;
        size_t off = 0;
        do {
            uint16_t in_count = static_cast<uint16_t>(len - off), out_count = room;
            const size_t fill = out.bytes.size();
            out.bytes.resize(fill + room);
            const uint16_t r = step(platform::FarBytes{in.data() + off}, &in_count,
                                    platform::FarBytes{out.bytes.data() + fill}, &out_count, st, end_of_input);
            out.bytes.resize(fill + out_count);
            off += in_count;
            if ((r & 0xFF) == 1) {
                out.complete = true;
                return out;
            }
            if (out.bytes.size() > limit) return out;
        } while (off < len);
    }
}

}  // namespace packer
