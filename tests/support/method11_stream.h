// Builds method 11 streams field by field for tests: a code tree from code
// lengths laid out as the pair table, then literals, matches and the end
// code, with the output they stand for computed alongside (8,192 spaces of
// history first). Written independently of the packer, so that a fault in
// the packer's tree layout or distance fields does not hide itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"

namespace testing_support {

struct Method11Tree {
    std::vector<uint32_t> entries;            // the code table as sent
    std::map<unsigned, std::string> words;    // symbol -> code word, first bit first
    unsigned smallest_width() const;          // bits for the largest entry
};

// A tree for the given code lengths (symbol -> length). The pairs are laid
// out in breadth-first order from index `unused` on, two entries each, the
// root last; `unused` entries before them are sent as 0. A child that the
// lengths leave empty becomes a leaf for `filler`.
Method11Tree method11_tree(const std::map<unsigned, unsigned>& lengths, unsigned unused = 0,
                           unsigned filler = 0);

class Method11Stream {
public:
    // Writes table_size, entry_width (0: the smallest that fits) and the table.
    explicit Method11Stream(const Method11Tree& tree, unsigned entry_width = 0);

    Method11Stream& literal(uint8_t c);
    Method11Stream& literals(const std::string& text);
    // A match of 3..60 bytes; distance within the limit that low_bits allows.
    Method11Stream& match(unsigned length, unsigned distance);
    // A match with the distance fields given as they are sent.
    Method11Stream& match_fields(unsigned length, unsigned distance_high, uint32_t low, unsigned low_bits);
    Method11Stream& end();
    // Any symbol's code word (for symbols the helpers above refuse).
    Method11Stream& symbol(unsigned s);

    // low_bits at the current output position.
    unsigned low_bits() const;
    size_t produced() const { return output_.size(); }
    const std::vector<uint8_t>& expected() const { return output_; }
    BitWriter& bits() { return w_; }
    std::vector<uint8_t> bytes() const { return w_.bytes(); }
    size_t header_bits() const { return header_bits_; }

private:
    const Method11Tree& tree_;
    BitWriter w_;
    std::vector<uint8_t> history_ = std::vector<uint8_t>(8192, 0x20);
    std::vector<uint8_t> output_;
    size_t header_bits_ = 0;
};

}  // namespace testing_support
