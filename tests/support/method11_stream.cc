/*
 * Turns code lengths into a method 11 code table, then writes a stream with it while computing the
 * bytes that stream should decode to. method11_tree assigns the code words, grows a binary tree
 * from them and flattens it into entries. Method11Stream sends those entries as the header and
 * looks up each symbol's word in the same tree, which it holds by reference, so the tree must
 * outlive the stream. Literals and matches extend the history and the expected output together,
 * and the output's size in turn decides the width of the next distance field.
 */
#include "tests/support/method11_stream.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "tests/support/method11_reference.h"

namespace testing_support {

namespace {

struct Node {
    int symbol = -1;                 // a leaf when >= 0
    std::unique_ptr<Node> child[2];
};

}  // namespace

// Gives at least 1, even when all entries are 0; a largest entry of 260 gives 9.
unsigned Method11Tree::smallest_width() const {
    uint32_t top = 0;
    for (uint32_t v : entries) top = v > top ? v : top;
    unsigned n = 1;
    while ((top >> n) != 0) ++n;
    return n;
}

Method11Tree method11_tree(const std::map<unsigned, unsigned>& lengths, unsigned unused, unsigned filler) {
    // Canonical words: shorter first, then by symbol; first bit most significant.
    std::vector<std::pair<unsigned, unsigned>> order;   // (length, symbol)
    for (auto [s, l] : lengths) order.push_back({l, s});
    std::sort(order.begin(), order.end());
    Method11Tree t;
    Node root;
    uint64_t code = 0;   // wide enough for codes far longer than any lookup
    unsigned prev = 0;
    for (auto [l, s] : order) {
        if (l == 0 || l > 62) throw std::invalid_argument("method11_tree: bad code length");
        // Lengths 1, 2, 2 for symbols 65, 66, 256 give the words 0, 10 and 11. A further length 2
        // would make code 4, which no longer fits in 2 bits and is thrown out below.
        code <<= (l - prev);
        prev = l;
        std::string word;
        for (unsigned i = l; i-- > 0;) word += ((code >> i) & 1u) ? '1' : '0';
        if ((code >> l) != 0) throw std::invalid_argument("method11_tree: lengths oversubscribe the code");
        t.words[s] = word;
        Node* n = &root;
        for (char c : word) {
            auto& next = n->child[c - '0'];
            if (!next) next = std::make_unique<Node>();
            n = next.get();
        }
        n->symbol = static_cast<int>(s);
        ++code;
    }
    // Breadth-first list of the pairs (inner nodes), root first.
    std::vector<Node*> inner = {&root};
    // Goes by index because inner grows during the loop, which is what makes the order
    // breadth-first.
    for (size_t i = 0; i < inner.size(); ++i)
        for (auto& c : inner[i]->child) {
            if (!c) {
                c = std::make_unique<Node>();
                c->symbol = static_cast<int>(filler);
            }
            if (c->symbol < 0) inner.push_back(c.get());
        }
    size_t pairs = inner.size();
    uint32_t table_size = static_cast<uint32_t>(unused + 2 * pairs);
    std::map<Node*, uint32_t> index;
    // For the lengths 1, 2, 2 above and unused 0 there are two pairs: table_size is 4, the root
    // sits at 2 and the other pair at 0. The entries are 70, 260, 69, 0.
    index[&root] = table_size - 2;
    for (size_t i = 1; i < pairs; ++i) index[inner[i]] = static_cast<uint32_t>(unused + 2 * (i - 1));
    t.entries.assign(table_size, 0);
    for (Node* n : inner)
        for (int b = 0; b < 2; ++b) {
            Node* c = n->child[b].get();
            t.entries[index[n] + b] = c->symbol >= 0 ? table_size + static_cast<uint32_t>(c->symbol) : index[c];
        }
    return t;
}

Method11Stream::Method11Stream(const Method11Tree& tree, unsigned entry_width) : tree_(tree) {
    unsigned width = entry_width ? entry_width : tree.smallest_width();
    w_.put(static_cast<uint32_t>(tree.entries.size()), 16);
    w_.put(width, 8);
    for (uint32_t v : tree.entries) w_.put(v, width);
    header_bits_ = w_.bit_count();
}

// Writes the code word alone; history and expected output stay as they are.
Method11Stream& Method11Stream::symbol(unsigned s) {
    auto it = tree_.words.find(s);
    if (it == tree_.words.end()) throw std::invalid_argument("Method11Stream: symbol not in the tree");
    w_.put_word(it->second);
    return *this;
}

Method11Stream& Method11Stream::literal(uint8_t c) {
    symbol(c);
    history_.push_back(c);
    output_.push_back(c);
    return *this;
}

Method11Stream& Method11Stream::literals(const std::string& text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
    return *this;
}

// Nothing written yet means position 60 and no low bits; after 4 bytes it is 64 and gives 1.
unsigned Method11Stream::low_bits() const {
    size_t position = 60 + output_.size();
    if (position > 65535) position = 65535;
    unsigned n = 0;
    while ((position >> n) != 0) ++n;
    return n <= 6 ? 0 : (n - 6 > 7 ? 7 : n - 6);
}

Method11Stream& Method11Stream::match(unsigned length, unsigned distance) {
    unsigned lb = low_bits();
    if (distance < 1 || distance > (64u << lb)) throw std::invalid_argument("Method11Stream: distance too far");
    // With lb 1, distance 100 is sent as distance_high 49 and low 1, since 49 * 2 + 1 + 1 is 100.
    return match_fields(length, (distance - 1) >> lb, (distance - 1) & ((1u << lb) - 1), lb);
}

Method11Stream& Method11Stream::match_fields(unsigned length, unsigned distance_high, uint32_t low,
                                             unsigned lb) {
    // These lengths map to symbols 257 to 314, just past the end code.
    if (length < 3 || length > 60) throw std::invalid_argument("Method11Stream: length outside 3..60");
    symbol(length + 254);
    w_.put_word(method11_distance_word(distance_high));
    w_.put(low, lb);
    size_t distance = (static_cast<size_t>(distance_high) << lb) + low + 1;
    for (unsigned k = 0; k < length; ++k) {
        // Copying byte by byte lets a match overlap itself: distance 1 repeats the last byte.
        uint8_t c = history_[history_.size() - distance];
        history_.push_back(c);
        output_.push_back(c);
    }
    return *this;
}

Method11Stream& Method11Stream::end() { return symbol(256); }

}  // namespace testing_support
