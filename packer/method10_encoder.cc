// Method 10 encoder. Owns nothing beyond one call. Guarantees a stream that
// the decoder restores exactly, from any state the decoder's block held
// before the entry. Relies on the format constants shared with the decoder
// (decoders/method10_format.h).
//
// The dictionary here is the decoder's, step for step: the same prefix,
// suffix and age tables, the same history ring, layout, widths and reuse
// scan, updated at the same moments. Matching walks a child index keyed by
// (prefix code, suffix byte), which always agrees with the tables: when the
// reuse scan hands a slot a new string, its old key is dropped and its new
// one added. A slot is found only by walking down from a literal, so a
// slot whose chain the reuse closed into a loop (it was chosen while lying
// on the chain of the previous code) is cut off from every literal and is
// never sent; its descendants come back once their chain is sound again.
#include "packer/method10_encoder.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "decoders/method10_format.h"
#include "packer/byte_sink.h"

namespace packer {
namespace {

using namespace method10;

// Runs shorter than this many copies after the byte itself are left plain.
// The dictionary codes short repeats nearly as well (on the benchmark corpus
// the streams are 0.1% larger than with runs from 3 copies on), and every
// marker in a string sends it down the decoder's slow path: from 16 copies
// instead of 3, source.tar decodes 7% faster, x86_64.so 3%.
constexpr size_t min_run_copies = 16;
constexpr size_t max_run_count = 255;

// The child index: (prefix code, suffix byte) -> slot, for at most 7,935
// slots at a time. Open addressing with linear probing, at most a quarter
// full; a removal shifts the entries after it back, so that no probe
// sequence is broken and no tombstones pile up.
class ChildIndex {
public:
    ChildIndex() {
        std::fill(std::begin(keys_), std::end(keys_), empty);
    }
    uint16_t find(uint32_t key) const {
        for (uint32_t i = home(key);; i = (i + 1) & mask) {
            if (keys_[i] == key) return slots_[i];
            if (keys_[i] == empty) return 0;
        }
    }
    // Adds key unless it is there already (another slot with the same string).
    void add(uint32_t key, uint16_t slot) {
        uint32_t i = home(key);
        for (; keys_[i] != empty; i = (i + 1) & mask) {
            if (keys_[i] == key) return;
        }
        keys_[i] = key;
        slots_[i] = slot;
    }
    // Removes key if it leads to slot.
    void remove(uint32_t key, uint16_t slot) {
        uint32_t i = home(key);
        for (; keys_[i] != key; i = (i + 1) & mask) {
            if (keys_[i] == empty) return;
        }
        if (slots_[i] != slot) return;
        for (uint32_t j = i;;) {
            j = (j + 1) & mask;
            if (keys_[j] == empty) break;
            uint32_t h = home(keys_[j]);
            // The entry at j may move to i unless its home lies after i,
            // up to j, going round.
            bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (!stays) {
                keys_[i] = keys_[j];
                slots_[i] = slots_[j];
                i = j;
            }
        }
        keys_[i] = empty;
    }

private:
    static constexpr uint32_t bits = 15;
    static constexpr uint32_t size = 1u << bits;
    static constexpr uint32_t mask = size - 1;
    static constexpr uint32_t empty = 0xFFFFFFFFu;
    static_assert(size >= 4 * max_slot);
    static uint32_t home(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - bits); }

    uint32_t keys_[size];
    uint16_t slots_[size];
};

// The decoder's dictionary, with the child index for matching.
class Dictionary {
public:
    Dictionary() { std::fill(std::begin(history_), std::end(history_), 0); }

    // Child of code (a literal or a slot) by the byte that extends it; 0 = none.
    uint16_t child(int16_t code, uint8_t byte) const { return child_.find(key(code, byte)); }

    // Whether slot can be sent with the layout and width of the next code.
    bool sendable(uint16_t slot) const {
        uint32_t value = flagged_ ? slot : slot + offset_bias;
        return value < (1u << code_bits_);
    }

    void put_code(BitSink& out, int16_t code) const {
        if (flagged_) {
            if (code > 0) {
                out.put(1, 1);
                out.put(static_cast<uint32_t>(code), code_bits_);
            } else {
                out.put(0, 1);
                out.put(static_cast<uint8_t>(~code), literal_bits);
            }
        } else {
            out.put(static_cast<uint32_t>(code + offset_bias), code_bits_);
        }
    }

    void put_end(BitSink& out) const {
        if (flagged_) {
            out.put(1, 1);
            out.put(0, code_bits_);
        } else {
            out.put(offset_bias, code_bits_);
        }
    }

    // What the decoder does after reading code, whose string begins with
    // first: the ages along its chain, then the dictionary update.
    void after_code(int16_t code, uint8_t first) {
        for (int16_t x = code; x > 0; x = prefix_[x]) age_[x] = age_used;
        if (prev_code_ != 0) {
            uint8_t is_dict = code > 0 ? 1 : 0;
            if (history_[history_pos_] == 1) --dict_count_;
            history_[history_pos_] = is_dict;
            dict_count_ = static_cast<int16_t>(dict_count_ + is_dict);
            if (++history_pos_ == history_size) history_pos_ = 0;

            bool want_flagged = dict_count_ < offset_threshold;
            if (want_flagged != flagged_) {
                flagged_ = want_flagged;
                width_limit_ = width_limit_for(flagged_, code_bits_);
            }

            uint16_t slot;
            if (last_code_ < max_slot) {
                slot = ++last_code_;
                if (last_code_ >= width_limit_) {
                    ++code_bits_;
                    width_limit_ = width_limit_for(flagged_, code_bits_);
                }
            } else {
                slot = reuse_scan();
                child_.remove(key(prefix_[slot], suffix_[slot]), slot);
            }
            prefix_[slot] = prev_code_;
            suffix_[slot] = first;
            age_[slot] = age_new;
            // Another slot may hold the same string; the one found first
            // stays the one matched.
            child_.add(key(prev_code_, first), slot);
        }
        prev_code_ = code;
    }

private:
    static uint32_t key(int16_t code, uint8_t byte) {
        return static_cast<uint32_t>(code + 256) << 8 | byte;
    }

    uint16_t reuse_scan() {
        uint16_t lowest = age_above_all, chosen = 0, k = scan_pos_;
        for (;;) {
            k = k == max_slot ? 1 : static_cast<uint16_t>(k + 1);
            uint8_t a = age_[k];
            if (a < lowest) {
                lowest = a;
                chosen = k;
            }
            age_[k] = --a;
            if (a == 0 || k == scan_pos_) break;
        }
        scan_pos_ = k;
        return chosen;
    }

    ChildIndex child_;
    int16_t prefix_[table_size] = {};
    uint8_t suffix_[table_size] = {};
    uint8_t age_[table_size] = {};
    uint8_t history_[history_size];
    uint8_t code_bits_ = first_code_bits;
    bool flagged_ = true;
    uint16_t width_limit_ = width_limit_for(true, first_code_bits);
    uint16_t last_code_ = 0;
    int16_t prev_code_ = 0;
    uint16_t scan_pos_ = 1;
    int16_t dict_count_ = 0;
    uint16_t history_pos_ = 0;
};

// The longest match at text[at]: walks down from the literal as far as the
// child index goes and gives the length of the deepest slot the next code can
// carry (1, the literal, if none). With codes, also notes the code of every
// length on the way (0 for a slot too wide to send).
size_t longest_match(const Dictionary& dict, const uint8_t* text, size_t n, size_t at, int16_t* codes) {
    int16_t node = static_cast<int16_t>(-1 - text[at]);
    size_t best = 1;
    if (codes) codes[1] = node;
    for (size_t j = at + 1; j < n; ++j) {
        uint16_t c = dict.child(node, text[j]);
        if (c == 0) break;
        node = static_cast<int16_t>(c);
        bool ok = dict.sendable(c);
        if (codes) codes[j + 1 - at] = ok ? node : 0;
        if (ok) best = j + 1 - at;
    }
    return best;
}

// The lookahead parse. The longest match can leave the next code short, and a
// code a few bytes shorter sometimes lets the next one reach much further.
// But an entry is the previous code's string and one byte, so shorter codes
// also mean shorter entries: a shorter code is taken only when the two codes
// together reach further by a quarter, and by lookahead_margin bytes more.
// Found on the benchmark corpus: against the longest match, the streams are
// 0.5% (English) to a third (JSON) smaller, with fewer codes to decode; a
// plain "further" made the JSON and log files half as large again or more.
constexpr size_t lookahead_margin = 2;
// Shorter codes tried, counting back from the longest match: keeps long
// matches (thousands of bytes on periodic data) from costing their square.
constexpr size_t lookahead_span = 32;

// The run-length layer, fed in pieces: a run is held as its byte and count
// until a different byte (or the end) shows where it ends, and then goes
// out as the layer sends it.
class RunLength {
public:
    void put(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
        for (size_t i = 0; i < size;) {
            const uint8_t b = data[i];
            size_t n = 1;
            while (i + n < size && data[i + n] == b) ++n;
            i += n;
            if (run_ == b) {
                count_ += n;
                continue;
            }
            end_run(out);
            run_ = b;
            count_ = n;
        }
    }
    void finish(std::vector<uint8_t>& out) {
        end_run(out);
        run_ = -1;
    }

private:
    void end_run(std::vector<uint8_t>& out) {
        if (run_ < 0) return;
        const uint8_t b = static_cast<uint8_t>(run_);
        size_t n = count_;
        count_ = 0;
        if (b == run_marker) {
            // The marker byte itself: 0x90 0x00 each, which leaves last_byte.
            for (; n > 0; --n) {
                out.push_back(run_marker);
                out.push_back(run_count_literal);
            }
            return;
        }
        if (last_ != b) {
            out.push_back(b);
            last_ = b;
            --n;
        }
        // n copies of last_byte to go: 0x90 c writes c - 1 of them.
        while (n >= min_run_copies) {
            const size_t c = std::min(n, max_run_count - 1);
            out.push_back(run_marker);
            out.push_back(static_cast<uint8_t>(c + 1));
            n -= c;
        }
        out.insert(out.end(), n, b);
    }

    // The decoder's last_byte, once this layer has set it: a run of the same
    // byte can then be sent as a marker and count alone.
    int last_ = -1;
    int run_ = -1;  // the byte of the run not yet sent
    size_t count_ = 0;
};

// A code's string is at most one byte per slot (a path down the child index
// passes each slot once), and the lookahead looks at the strings of two
// codes: with this much of the layer's output ahead of the position, no
// match is cut short by the end of what has arrived.
constexpr size_t text_ahead = 2 * table_size + 2;

}  // namespace

struct Method10Encoder::State {
    State(Method10Parse parse, ByteSink& sink) : lookahead(parse != Method10Parse::greedy), bits(sink) {}

    // Codes the layer's output from pos on while it reaches text_ahead
    // further, or to its end once the input has ended.
    void code(bool at_end) {
        const size_t n = text.size();
        while (pos < n && (at_end || n - pos >= text_ahead)) {
            size_t len = longest_match(dict, text.data(), n, pos, codes.get());
            int16_t c = codes[len];
            if (lookahead && len > 1 && pos + len < n) {
                // Where the next code would end after each shorter code.
                size_t reach = len + longest_match(dict, text.data(), n, pos + len, nullptr);
                const size_t shortest = len > lookahead_span ? len - lookahead_span : 1;
                for (size_t l = len - 1; l >= shortest; --l) {
                    if (codes[l] == 0) continue;
                    const size_t r = l + longest_match(dict, text.data(), n, pos + l, nullptr);
                    if (r * 4 >= reach * 5 + 4 * lookahead_margin) {
                        reach = r;
                        len = l;
                        c = codes[l];
                    }
                }
            }
            dict.put_code(bits, c);
            dict.after_code(c, text[pos]);
            pos += len;
        }
        // Drop what is coded once it outweighs what is kept.
        if (pos >= 65536 && pos * 2 >= text.size()) {
            text.erase(text.begin(), text.begin() + static_cast<long>(pos));
            pos = 0;
        }
    }

    const bool lookahead;
    Dictionary dict;
    BitSink bits;
    RunLength layer;
    std::vector<uint8_t> text;  // the layer's output not yet coded, from pos on
    size_t pos = 0;
    // codes[l]: the code for the first l bytes at the position being coded,
    // 0 where that slot is too wide for the next code.
    std::unique_ptr<int16_t[]> codes{new int16_t[table_size + 1]};
};

Method10Encoder::Method10Encoder(Method10Parse parse, ByteSink& out) : s_(std::make_unique<State>(parse, out)) {}

Method10Encoder::~Method10Encoder() = default;

void Method10Encoder::put(const uint8_t* data, size_t size) {
    s_->layer.put(data, size, s_->text);
    s_->code(false);
}

void Method10Encoder::finish() {
    s_->layer.finish(s_->text);
    s_->code(true);
    s_->dict.put_end(s_->bits);
    s_->bits.finish();
}

uint64_t Method10Encoder::bits_so_far() const { return s_->bits.bits_written(); }

std::vector<uint8_t> method10_run_length(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + size / 8 + 16);
    RunLength layer;
    layer.put(data, size, out);
    layer.finish(out);
    return out;
}

namespace {

// Streams from this size on are coded both ways at once.
constexpr size_t parallel_from = 256 * 1024;

std::vector<uint8_t> encode_one(const uint8_t* data, size_t size, Method10Parse parse) {
    std::vector<uint8_t> out;
    out.reserve(size / 2 + 16);
    VectorSink sink(out);
    Method10Encoder encoder(parse, sink);
    encoder.put(data, size);
    encoder.finish();
    return out;
}

}  // namespace

std::vector<uint8_t> method10_encode(const uint8_t* data, size_t size, Method10Parse parse) {
    if (parse != Method10Parse::best) return encode_one(data, size, parse);
    // The lookahead's dictionary can settle worse than the longest match's,
    // and stay so: on some record data its stream is smaller for the first
    // 40 KB, then a tenth larger for the rest, and choosing the better parse
    // piece by piece, each from the same dictionary, does not save it. So
    // each parse codes the whole stream, and the smaller is kept. Beyond a
    // few blocks the two run side by side.
    std::vector<uint8_t> ahead;
    std::thread worker;
    if (size >= parallel_from) {
        try {
            worker = std::thread([&] { ahead = encode_one(data, size, Method10Parse::lookahead); });
        } catch (const std::system_error&) {
            // No thread to be had: one after the other.
        }
    }
    std::vector<uint8_t> greedy = encode_one(data, size, Method10Parse::greedy);
    if (worker.joinable()) {
        worker.join();
    } else {
        ahead = encode_one(data, size, Method10Parse::lookahead);
    }
    return greedy.size() < ahead.size() ? greedy : ahead;
}

}  // namespace packer
