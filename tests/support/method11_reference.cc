#include "tests/support/method11_reference.h"

#include <stdexcept>

namespace testing_support {

namespace {

// Format notes: the data is one stream of bits, each byte giving its least
// significant bit first; a field of n bits has its first bit as its least
// significant bit.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& data) : data_(data) {}
    size_t used() const { return pos_; }
    size_t left() const { return data_.size() * 8 - pos_; }
    // Takes one bit; false when the data has none left.
    bool bit(unsigned& b) {
        if (left() == 0) return false;
        b = (data_[pos_ / 8] >> (pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    bool field(unsigned n, uint32_t& v) {
        if (left() < n) return false;
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = 0;
            bit(b);
            v |= static_cast<uint32_t>(b) << i;
        }
        return true;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

// Format notes: the fixed distance code. Lengths 3 to 8; within the 7- and
// 8-bit words a field follows a fixed prefix.
std::vector<std::string> distance_words() {
    std::vector<std::string> w = {"000", "0100", "0010", "0011",
                                  "10000", "01100", "01010", "01110", "10001", "01101", "01011", "01111",
                                  "101000", "100100", "101100", "101010", "100110", "101110",
                                  "101001", "100101", "101101", "101011", "100111", "101111"};
    auto field = [](unsigned value, unsigned n) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += ((value >> i) & 1u) ? '1' : '0';
        return s;
    };
    for (unsigned f = 0; f < 32; ++f)
        if ((f & 3u) != 3u) w.push_back("11" + field(f, 5));
    for (unsigned f = 0; f < 16; ++f) w.push_back("1111" + field(f, 4));
    if (w.size() != 64) throw std::logic_error("distance words miscounted");
    return w;
}

// Format notes: low_bits is the bit length of position minus 6, within 0..7.
unsigned low_bits_for(uint32_t position) {
    unsigned n = 0;
    while ((position >> n) != 0) ++n;
    return n <= 6 ? 0 : n - 6 > 7 ? 7 : n - 6;
}

}  // namespace

const char* to_string(Method11End end) {
    switch (end) {
    case Method11End::end_code: return "end code";
    case Method11End::data_ended: return "data ended";
    case Method11End::bad_table_size: return "bad table_size";
    case Method11End::bad_entry_width: return "bad entry_width";
    case Method11End::past_table: return "walk past the table";
    case Method11End::bad_symbol: return "symbol above 314";
    }
    return "?";
}

std::string method11_distance_word(unsigned distance_high) {
    static const std::vector<std::string> words = distance_words();
    return words.at(distance_high);
}

Method11Decoded method11_reference_decode(const std::vector<uint8_t>& packed) {
    Method11Decoded r;
    Bits in(packed);
    auto finish = [&](Method11End end) {
        r.end = end;
        r.bits_used = in.used();
        return r;
    };

    // Header: table_size (16 bits), entry_width (8 bits), then the table.
    uint32_t table_size = 0, entry_width = 0;
    if (!in.field(16, table_size)) return finish(Method11End::data_ended);
    if (table_size < 2 || table_size > 629) return finish(Method11End::bad_table_size);
    if (!in.field(8, entry_width)) return finish(Method11End::data_ended);
    if (entry_width > 16) return finish(Method11End::bad_entry_width);
    std::vector<uint32_t> table(table_size);
    for (auto& v : table)
        if (!in.field(entry_width, v)) return finish(Method11End::data_ended);

    // The history starts as 8,192 spaces.
    std::vector<uint8_t> history(8192, 0x20);
    static const std::vector<std::string> words = distance_words();

    for (;;) {
        // Walk the tree from the root pair; value >= table_size is a leaf.
        uint32_t node = table_size - 2;
        uint32_t symbol;
        for (;;) {
            unsigned b;
            if (!in.bit(b)) return finish(Method11End::data_ended);
            if (node + b >= table_size) return finish(Method11End::past_table);
            uint32_t v = table[node + b];
            if (v >= table_size) {
                symbol = v - table_size;
                break;
            }
            node = v;
        }
        if (symbol < 256) {
            history.push_back(static_cast<uint8_t>(symbol));
            r.output.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) return finish(Method11End::end_code);
        if (symbol > 314) return finish(Method11End::bad_symbol);
        unsigned length = symbol - 254;

        // Distance: the code word of distance_high, bit by bit, then low_bits
        // plain bits. Both must lie within the data.
        std::string word;
        int distance_high = -1;
        while (distance_high < 0) {
            unsigned b;
            if (!in.bit(b)) return finish(Method11End::data_ended);
            word += b ? '1' : '0';
            for (unsigned v = 0; v < 64; ++v)
                if (words[v] == word) distance_high = static_cast<int>(v);
        }
        uint32_t position = 60 + static_cast<uint32_t>(r.output.size());
        if (position > 65535) position = 65535;
        unsigned low_bits = low_bits_for(position);
        uint32_t low = 0;
        if (!in.field(low_bits, low)) return finish(Method11End::data_ended);
        size_t distance = (static_cast<size_t>(distance_high) << low_bits) + low + 1;

        for (unsigned k = 0; k < length; ++k) {
            uint8_t c = history[history.size() - distance];
            history.push_back(c);
            r.output.push_back(c);
        }
    }
}

}  // namespace testing_support
