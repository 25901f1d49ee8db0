#include "tests/support/method10_reference.h"

#include <algorithm>
#include <iterator>

namespace testing_support {
namespace {

// Format notes.
//
// Codes are signed: a slot 1 .. 7,935, a literal byte b as -1 - b, 0 = end.
// Flagged layout: flag bit; 1 -> code_bits-bit slot number (0 = end),
// 0 -> 8-bit literal. Offset layout: code_bits-bit value minus 256.
// Bits are read from each byte lowest first; a value's first bit is its
// lowest.
constexpr int max_slot = 7935;
constexpr int history_size = 500;
constexpr int offset_threshold = 375;
constexpr uint8_t marker = 0x90;

class BitInput {
public:
    explicit BitInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Reads an n-bit value, first bit lowest; false if the bytes run out
    // before its last bit.
    bool read(int n, int& value) {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bytes_.size() * 8) return false;
            int bit = bytes_[pos_ / 8] >> (pos_ % 8) & 1;
            value |= bit << i;
            ++pos_;
        }
        return true;
    }
    size_t position() const { return pos_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

class Reference {
public:
    Reference(const std::vector<uint8_t>& packed, uint8_t fill, size_t max_output, Method10Reference& result)
        : in_(packed), r_(result), max_output_(max_output) {
        // What decoder_init leaves alone holds what the block held.
        std::fill(std::begin(prefix_), std::end(prefix_), static_cast<int16_t>(fill * 0x101));
        std::fill(std::begin(suffix_), std::end(suffix_), fill);
        std::fill(std::begin(age_), std::end(age_), fill);
    }

    std::vector<uint8_t> ages() const { return {std::begin(age_), std::end(age_)}; }

    void run() {
        r_.trace.max_code_bits = code_bits_;
        for (;;) {
            int code;
            if (!read_code(code)) return;  // the bytes ran out: what was written stays
            if (code == 0) {
                r_.end_code = true;
                r_.end_bit = in_.position();
                return;
            }
            ++r_.trace.codes;
            if (code < 0) ++r_.trace.literals;
            int first;
            std::vector<uint8_t> string = expand(code, first);
            for (uint8_t b : string) take(b);
            update(code, first);
            if (r_.output.size() >= max_output_) {
                r_.capped = true;
                return;
            }
        }
    }

private:
    bool read_code(int& code) {
        int v;
        if (flagged_) {
            int flag;
            if (!in_.read(1, flag)) return false;
            if (flag == 1) {
                if (!in_.read(code_bits_, v)) return false;
                code = v;
            } else {
                if (!in_.read(8, v)) return false;
                code = -1 - v;
            }
        } else {
            if (!in_.read(code_bits_, v)) return false;
            code = v - 256;
        }
        return true;
    }

    // The string of a code, first byte first; first gets first_byte.
    std::vector<uint8_t> expand(int code, int& first) {
        if (code < 0) {
            first = -1 - code;
            return {static_cast<uint8_t>(first)};
        }
        if (code > last_code_) {
            ++r_.trace.undefined;
            first = 0xFFFF;
            return {0xFF};
        }
        std::vector<uint8_t> backwards;
        int link = code;
        while (link > 0) {
            if (link > max_slot) {
                // Outside the tables: the byte an undefined code stands for.
                ++r_.trace.outside_links;
                backwards.push_back(0xFF);
                first = 0xFFFF;
                return {backwards.rbegin(), backwards.rend()};
            }
            if (static_cast<int>(backwards.size()) == max_slot) {
                // More slots than there are: the chain loops. The code is
                // taken as undefined.
                ++r_.trace.loops;
                first = 0xFFFF;
                return {0xFF};
            }
            age_[link] = 4;
            backwards.push_back(suffix_[link]);
            link = prefix_[link];
        }
        first = (-1 - link) & 0xFF;
        backwards.push_back(static_cast<uint8_t>(first));
        return {backwards.rbegin(), backwards.rend()};
    }

    // The run-length layer.
    void take(uint8_t b) {
        if (!run_pending_) {
            if (b == marker) {
                ++r_.trace.markers;
                run_pending_ = true;
            } else {
                r_.output.push_back(b);
                last_byte_ = b;
            }
            return;
        }
        run_pending_ = false;
        if (b == 0) {
            r_.output.push_back(marker);
        } else {
            r_.output.insert(r_.output.end(), b - 1, last_byte_);
        }
    }

    void set_width_limit() { width_limit_ = flagged_ ? (1 << code_bits_) : (1 << code_bits_) - 256; }

    void update(int code, int first) {
        if (prev_code_ != 0) {
            // History and layout.
            if (history_[history_pos_] == 1) --dict_count_;
            history_[history_pos_] = code > 0 ? 1 : 0;
            if (code > 0) ++dict_count_;
            history_pos_ = (history_pos_ + 1) % history_size;
            bool want_flagged = dict_count_ < offset_threshold;
            if (want_flagged != flagged_) {
                if (want_flagged) ++r_.trace.to_flagged; else ++r_.trace.to_offset;
                flagged_ = want_flagged;
                set_width_limit();
            }
            // The slot to fill.
            int slot;
            if (last_code_ < max_slot) {
                slot = ++last_code_;
                if (last_code_ >= width_limit_) {
                    ++code_bits_;
                    set_width_limit();
                    r_.trace.max_code_bits = std::max<unsigned>(r_.trace.max_code_bits, code_bits_);
                }
            } else {
                slot = reuse_scan();
                if (on_chain(slot, prev_code_)) ++r_.trace.loops_closed;
            }
            prefix_[slot] = static_cast<int16_t>(prev_code_);
            suffix_[slot] = static_cast<uint8_t>(first);
            age_[slot] = 2;
        }
        prev_code_ = code;
    }

    // Whether slot lies on the chain of code (looking no further than a
    // chain without loops can reach).
    bool on_chain(int slot, int code) const {
        for (int link = code, n = 0; link > 0 && link <= max_slot && n <= max_slot; link = prefix_[link], ++n) {
            if (link == slot) return true;
        }
        return false;
    }

    int reuse_scan() {
        ++r_.trace.reused;
        int lowest = 257, chosen = 0, k = scan_pos_;
        size_t visits = 0;
        for (;;) {
            k = k == max_slot ? 1 : k + 1;
            ++visits;
            if (age_[k] < lowest) {
                lowest = age_[k];
                chosen = k;
            }
            age_[k] = static_cast<uint8_t>(age_[k] - 1);
            if (age_[k] == 0) break;
            if (k == scan_pos_) {
                ++r_.trace.full_cycle_scans;
                break;
            }
        }
        r_.trace.scan_visits += visits;
        scan_pos_ = k;
        return chosen;
    }

    BitInput in_;
    Method10Reference& r_;
    size_t max_output_;
    int16_t prefix_[max_slot + 1];
    uint8_t suffix_[max_slot + 1];
    uint8_t age_[max_slot + 1];
    uint8_t history_[history_size] = {};
    int history_pos_ = 0;
    int dict_count_ = 0;
    int code_bits_ = 1;
    int width_limit_ = 2;
    bool flagged_ = true;
    int last_code_ = 0;
    int prev_code_ = 0;
    int scan_pos_ = 1;
    bool run_pending_ = false;
    uint8_t last_byte_ = 0;  // decoder_init's choice
};

}  // namespace

Method10Reference method10_reference_decode(const std::vector<uint8_t>& packed, uint8_t state_fill,
                                            size_t max_output) {
    Method10Reference result;
    Reference ref(packed, state_fill, max_output, result);
    ref.run();
    result.ages = ref.ages();
    return result;
}

}  // namespace testing_support
