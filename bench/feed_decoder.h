// Drives a method 10 or 11 decoder over a whole packed stream as the
// extractor does: input in blocks of 65,024 bytes, output rooms of at most
// 4,096 bytes into a 65,024-byte output block that is emptied whenever 500
// bytes or fewer are free in it. Shared by the benchmarks, so that they time
// the decoders under the same calls.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "platform/far.h"

namespace bench {

using Step = uint16_t (*)(platform::FarBytes, uint16_t*, platform::FarBytes, uint16_t*, platform::FarBytes,
                          uint16_t);
using Init = void (*)(platform::FarBytes);

constexpr size_t block_size = 65024;

// Decodes packed with state and out_block (block_size bytes); gives the
// output size and, when sink is given, appends the bytes to it.
inline size_t feed_decoder(Init init, Step step, const std::vector<uint8_t>& packed, std::vector<uint8_t>& state,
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

}  // namespace bench
