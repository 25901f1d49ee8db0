// Method 11 encoder (host only).
//
// Owns: the choice of literals and matches for a whole entry, the prefix
// code over the symbols used, and the stream as the decoder reads it.
// Guarantees: the method 11 decoder restores exactly the given bytes, for
// any split of the stream into spans; every distance lies within the limit
// that low_bits allows at the position of its match, the 8,192 spaces that
// the window starts with included; entry_width is the smallest that holds
// the largest table entry; the table has at least one pair.
//
// How. Matches are found with hash chains over the input behind 8,192
// spaces. The parse is optimal for a price model (bits per symbol): a pass
// with prices guessed from the byte frequencies gives symbol counts, whose
// prefix code prices the next pass; the last pass's counts make the code
// that is sent. Costs of a distance are exact, since its code is fixed.
// The prefix code is length-limited to 12 bits, which costs next to nothing
// and lets the decoder resolve every code with one lookup.
#include "packer/method11_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <stdexcept>

#include "decoders/method11_state.h"
#include "decoders/method11_tables.h"

namespace packer {

namespace {

using method11::window_size;

constexpr unsigned symbols = method11::last_symbol + 1;   // 315
constexpr unsigned max_code_length = 12;
constexpr unsigned min_match = method11::min_match;
constexpr unsigned max_match = method11::max_match;
constexpr unsigned max_hash_bits = 16;
constexpr unsigned max_chain = 128;      // chain links followed per position
constexpr unsigned block = 1u << 16;     // positions per optimal-parse block
constexpr unsigned passes = 3;

unsigned low_bits_at(size_t produced) {
    size_t position = 60 + produced;
    if (position >= 4096) return 7;
    unsigned n = 0;
    for (size_t p = position >> 6; p != 0; p >>= 1) ++n;
    return n;
}

size_t max_distance(size_t produced) { return size_t{64} << low_bits_at(produced); }

struct Token {
    uint16_t symbol;     // literal 0..255 or 257..314 for a match
    uint16_t distance;   // 1..8,192 for a match
};

struct Match {
    uint16_t length;
    uint16_t distance;
};

// Hash chains over buf (8,192 spaces, then the data). Positions are buffer
// offsets; prev keeps the last window_size links.
class MatchFinder {
public:
    // Fewer hash bits for short inputs keep small entries cheap.
    explicit MatchFinder(const std::vector<uint8_t>& buf)
        : buf_(buf), hash_bits_(hash_bits_for(buf.size())), head_(size_t{1} << hash_bits_, -1),
          prev_(window_size, -1) {}

    // Inserts every position below `to` not yet inserted.
    void insert_until(size_t to) {
        size_t limit = buf_.size() >= 3 ? buf_.size() - 2 : 0;
        for (; next_ < to && next_ < limit; ++next_) {
            uint32_t h = hash(next_);
            prev_[next_ % window_size] = head_[h];
            head_[h] = static_cast<int64_t>(next_);
        }
    }

    // Matches at `pos` (inserted after the call), longest first found
    // nearest: each entry longer than the one before. At most `max_len`.
    void find(size_t pos, size_t max_dist, size_t max_len, std::vector<Match>& out) {
        out.clear();
        insert_until(pos);
        if (max_len < min_match || pos + 3 > buf_.size()) return;
        const uint8_t* cur = buf_.data() + pos;
        int64_t cand = head_[hash(pos)];
        size_t best = min_match - 1;
        for (unsigned chain = 0; cand >= 0 && chain < max_chain; ++chain) {
            size_t c = static_cast<size_t>(cand);
            size_t dist = pos - c;
            if (dist > max_dist || dist > window_size) break;
            const uint8_t* p = buf_.data() + c;
            if (p[best] == cur[best] && p[0] == cur[0]) {
                size_t len = 0;
                while (len < max_len && p[len] == cur[len]) ++len;
                if (len > best) {
                    best = len;
                    out.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
                    if (len == max_len) break;
                }
            }
            int64_t nx = prev_[c % window_size];
            if (nx >= cand) break;   // the link was overwritten: older than the window
            cand = nx;
        }
    }

private:
    static unsigned hash_bits_for(size_t n) {
        unsigned b = 10;
        while (b < max_hash_bits && (size_t{1} << b) < n) ++b;
        return b;
    }
    uint32_t hash(size_t i) const {
        uint32_t v = static_cast<uint32_t>(buf_[i]) | static_cast<uint32_t>(buf_[i + 1]) << 8 |
                     static_cast<uint32_t>(buf_[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - hash_bits_);
    }

    const std::vector<uint8_t>& buf_;
    unsigned hash_bits_;
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
    size_t next_ = 0;
};

// Prices in 1/16 bit.
struct Prices {
    uint32_t symbol[symbols];
};

uint32_t distance_price(size_t distance, unsigned low_bits) {
    unsigned high = static_cast<unsigned>((distance - 1) >> low_bits);
    return (method11::distance_code_lengths[high] + low_bits) * 16u;
}

// One optimal parse of the data (buf from offset window_size on).
std::vector<Token> parse(const std::vector<uint8_t>& buf, const Prices& prices) {
    const size_t n = buf.size() - window_size;
    std::vector<Token> tokens;
    tokens.reserve(n / 3 + 16);
    MatchFinder mf(buf);
    std::vector<Match> matches;
    std::vector<uint32_t> cost(std::min<size_t>(n, block) + 1);
    std::vector<Match> from(cost.size());   // length 1 = literal
    std::vector<Token> rev;

    for (size_t start = 0; start < n; start += block) {
        size_t end = std::min(n, start + block);
        size_t len_block = end - start;
        std::fill(cost.begin(), cost.begin() + static_cast<long>(len_block) + 1, UINT32_MAX);
        cost[0] = 0;
        for (size_t i = 0; i < len_block; ++i) {
            uint32_t base = cost[i];
            size_t pos = window_size + start + i;
            // Literal.
            uint32_t c = base + prices.symbol[buf[pos]];
            if (c < cost[i + 1]) {
                cost[i + 1] = c;
                from[i + 1] = {1, 0};
            }
            size_t produced = start + i;
            size_t max_len = std::min<size_t>(max_match, len_block - i);
            mf.find(pos, max_distance(produced), max_len, matches);
            if (matches.empty()) continue;
            unsigned lb = low_bits_at(produced);
            size_t l = min_match;
            for (const Match& m : matches) {
                uint32_t dp = base + distance_price(m.distance, lb);
                for (; l <= m.length; ++l) {
                    uint32_t cc = dp + prices.symbol[254 + l];
                    if (cc < cost[i + l]) {
                        cost[i + l] = cc;
                        from[i + l] = {static_cast<uint16_t>(l), m.distance};
                    }
                }
            }
            // A match of the greatest length is taken as it is: the positions
            // it covers are inserted into the chains but not expanded.
            if (matches.back().length == max_match) {
                mf.insert_until(pos + max_match);
                i += max_match - 1;
            }
        }
        // Walk back from the end of the block.
        rev.clear();
        for (size_t j = len_block; j > 0;) {
            Match m = from[j];
            if (m.length == 1) {
                rev.push_back({buf[window_size + start + j - 1], 0});
                j -= 1;
            } else {
                rev.push_back({static_cast<uint16_t>(254 + m.length), m.distance});
                j -= m.length;
            }
        }
        tokens.insert(tokens.end(), rev.rbegin(), rev.rend());
    }
    return tokens;
}

// Code lengths for the counts, at most max_code_length bits, forming a
// complete code over the symbols counted (two at least).
std::vector<unsigned> code_lengths(const std::vector<uint64_t>& count) {
    std::vector<unsigned> used;
    for (unsigned s = 0; s < symbols; ++s)
        if (count[s] != 0) used.push_back(s);
    std::vector<unsigned> len(symbols, 0);
    if (used.size() == 1) {
        // One symbol: a second leaf makes the one pair the tree needs.
        used.push_back(used[0] == 0 ? 1 : 0);
    }
    // Huffman lengths by merging the two lightest.
    size_t m = used.size();
    std::vector<uint64_t> weight(2 * m);
    std::vector<int> parent(2 * m, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t i = 0; i < m; ++i) {
        weight[i] = std::max<uint64_t>(count[used[i]], 1);
        q.push({weight[i], static_cast<int>(i)});
    }
    int next = static_cast<int>(m);
    while (q.size() > 1) {
        Item a = q.top();
        q.pop();
        Item b = q.top();
        q.pop();
        weight[next] = a.first + b.first;
        parent[a.second] = next;
        parent[b.second] = next;
        q.push({weight[next], next});
        ++next;
    }
    std::vector<unsigned> depth(m);
    unsigned longest = 0;
    for (size_t i = 0; i < m; ++i) {
        unsigned d = 0;
        for (int k = static_cast<int>(i); parent[k] >= 0; k = parent[k]) ++d;
        depth[i] = d;
        longest = std::max(longest, d);
    }
    // Count per length, then limit the lengths keeping the code complete.
    std::vector<unsigned> bl(std::max(longest, max_code_length) + 1, 0);
    for (unsigned d : depth) ++bl[d];
    for (unsigned i = longest; i > max_code_length; --i) {
        while (bl[i] > 0) {
            unsigned j = i - 2;
            while (bl[j] == 0) --j;
            bl[i] -= 2;
            bl[i - 1] += 1;
            bl[j + 1] += 2;
            bl[j] -= 1;
        }
    }
    // Shortest lengths to the most frequent symbols.
    std::vector<unsigned> order(m);
    for (size_t i = 0; i < m; ++i) order[i] = static_cast<unsigned>(i);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return weight[a] > weight[b]; });
    size_t k = 0;
    for (unsigned l = 1; l <= max_code_length; ++l)
        for (unsigned c = 0; c < bl[l]; ++c) len[used[order[k++]]] = l;
    return len;
}

class BitSink {
public:
    void put(uint32_t value, unsigned n) {
        acc_ |= static_cast<uint64_t>(value) << fill_;
        fill_ += n;
        while (fill_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    std::vector<uint8_t> finish() {
        if (fill_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
        fill_ = 0;
        acc_ = 0;
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

struct Code {
    uint32_t bits;   // first bit lowest
    unsigned length;
};

// Lays out the tree of the code lengths as the pair table (breadth first,
// root pair last) and gives each symbol its word.
std::vector<uint32_t> lay_out_tree(const std::vector<unsigned>& len, std::vector<Code>& codes) {
    // Canonical words, first bit most significant.
    std::vector<std::pair<unsigned, unsigned>> order;
    for (unsigned s = 0; s < symbols; ++s)
        if (len[s]) order.push_back({len[s], s});
    std::sort(order.begin(), order.end());
    codes.assign(symbols, {0, 0});
    struct Node {
        int child[2] = {-1, -1};
        int symbol = -1;
    };
    std::vector<Node> nodes(1);
    uint32_t code = 0;
    unsigned prev = 0;
    for (auto [l, s] : order) {
        code <<= (l - prev);
        prev = l;
        uint32_t rev = 0;
        int n = 0;
        for (unsigned i = 0; i < l; ++i) {
            unsigned b = (code >> (l - 1 - i)) & 1u;
            rev |= b << i;
            if (nodes[n].child[b] < 0) {
                nodes[n].child[b] = static_cast<int>(nodes.size());
                nodes.push_back({});
            }
            n = nodes[n].child[b];
        }
        nodes[n].symbol = static_cast<int>(s);
        codes[s] = {rev, l};
        ++code;
    }
    std::vector<int> inner = {0};
    for (size_t i = 0; i < inner.size(); ++i)
        for (int b = 0; b < 2; ++b) {
            int c = nodes[inner[i]].child[b];
            if (c < 0) throw std::logic_error("method11_encode: incomplete code");
            if (nodes[c].symbol < 0) inner.push_back(c);
        }
    uint32_t table_size = static_cast<uint32_t>(2 * inner.size());
    std::vector<uint32_t> index(nodes.size(), 0);
    index[0] = table_size - 2;
    for (size_t i = 1; i < inner.size(); ++i) index[inner[i]] = static_cast<uint32_t>(2 * (i - 1));
    std::vector<uint32_t> entries(table_size);
    for (int n : inner)
        for (int b = 0; b < 2; ++b) {
            const Node& c = nodes[nodes[n].child[b]];
            entries[index[n] + b] = c.symbol >= 0 ? table_size + static_cast<uint32_t>(c.symbol)
                                                  : index[nodes[n].child[b]];
        }
    return entries;
}

}  // namespace

std::vector<uint8_t> method11_encode(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buf(window_size + size, method11::space);
    if (size != 0) std::memcpy(buf.data() + window_size, data, size);

    // First prices: literals from the byte frequencies, lengths a guess that
    // grows slowly with the length.
    Prices prices{};
    {
        std::vector<uint64_t> freq(256, 1);
        for (size_t i = 0; i < size; ++i) ++freq[data[i]];
        double total = static_cast<double>(size + 256);
        for (unsigned s = 0; s < 256; ++s) {
            double bits = -std::log2(static_cast<double>(freq[s]) / total);
            prices.symbol[s] = static_cast<uint32_t>(std::clamp(bits, 1.0, 15.0) * 16);
        }
        for (unsigned l = min_match; l <= max_match; ++l) prices.symbol[254 + l] = (6 + l / 8) * 16;
        prices.symbol[method11::end_symbol] = 15 * 16;
    }

    std::vector<Token> tokens;
    std::vector<uint64_t> count(symbols, 0);
    std::vector<unsigned> len;
    for (unsigned pass = 0; pass < passes; ++pass) {
        tokens = parse(buf, prices);
        std::fill(count.begin(), count.end(), 0);
        for (const Token& t : tokens) ++count[t.symbol];
        count[method11::end_symbol] = 1;
        len = code_lengths(count);
        for (unsigned s = 0; s < symbols; ++s)
            prices.symbol[s] = (len[s] ? len[s] : max_code_length + 2) * 16u;
    }

    std::vector<Code> codes;
    std::vector<uint32_t> entries = lay_out_tree(len, codes);
    uint32_t top = *std::max_element(entries.begin(), entries.end());
    unsigned width = 1;
    while ((top >> width) != 0) ++width;

    // Distance words as they arrive, first bit lowest: the low bits of any
    // lookup index that gives the value.
    uint32_t distance_word[method11::distance_values] = {};
    for (unsigned i = method11::distance_lookup_size; i-- > 0;)
        distance_word[method11::distance_code_lookup[i]] = i;

    BitSink out;
    out.put(static_cast<uint32_t>(entries.size()), 16);
    out.put(width, 8);
    for (uint32_t v : entries) out.put(v, width);
    size_t produced = 0;
    for (const Token& t : tokens) {
        const Code& c = codes[t.symbol];
        out.put(c.bits, c.length);
        if (t.symbol < 256) {
            ++produced;
            continue;
        }
        unsigned lb = low_bits_at(produced);
        unsigned high = static_cast<unsigned>((t.distance - 1u) >> lb);
        if (t.distance > max_distance(produced) || high >= method11::distance_values)
            throw std::logic_error("method11_encode: distance beyond the low_bits limit");
        unsigned dl = method11::distance_code_lengths[high];
        out.put(distance_word[high] & ((1u << dl) - 1u), dl);
        out.put((t.distance - 1u) & ((1u << lb) - 1u), lb);
        produced += t.symbol - method11::match_length_bias;
    }
    const Code& e = codes[method11::end_symbol];
    out.put(e.bits, e.length);
    return out.finish();
}

}  // namespace packer
