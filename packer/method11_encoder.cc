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
// spaces. A chain is followed for at most a level's number of links and
// never further back than the window (8,192 bytes) or the distance that
// low_bits allows at the position; so a position's candidates are the same
// whether the chains were built from the entry's start or only from 8,192
// bytes before its segment, which is what lets segments be parsed apart.
//
// The optimal parse prices symbols in 1/16 bit: a pass with prices guessed
// from the byte frequencies gives symbol counts, whose prefix code prices
// the next pass; the last pass's counts make the code that is sent. Costs
// of a distance are exact, since its code is fixed. No match runs past the
// end of a block of 64 K positions (or of a segment), which costs next to
// nothing and bounds the parse's arrays.
//
// The prefix code is length-limited to 12 bits, which costs next to nothing
// and lets the decoder resolve every code with one lookup.
#include "packer/method11_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <queue>

#include "decoders/method11_state.h"
#include "decoders/method11_tables.h"

namespace packer {

namespace {

using method11::window_size;

constexpr unsigned symbols = method11_symbols;
static_assert(symbols == method11::last_symbol + 1);
static_assert(method11_history == window_size);
constexpr unsigned max_code_length = 12;
constexpr unsigned min_match = method11::min_match;
constexpr unsigned max_match = method11::max_match;
constexpr unsigned max_hash_bits = 16;
constexpr size_t block = size_t{1} << 16;  // positions per optimal-parse block
static_assert(method11_segment % block == 0);

enum class Parse { greedy, lazy, optimal };

// What each level does. chain: links followed per search; nice: a match
// this long ends the search; lazy: a match this long is taken without
// looking one byte further. Measured on the benchmark corpus (bench/): a
// longer chain in the lazy parse gains less than 0.3% from 128 links on,
// and the optimal parse with one pass is both slower and larger than the
// lazy parse with 1,024 links (its prices are still a guess). Leaving
// matches of 3 with far distances as literals, as gzip does, made every
// level larger: here a distance costs at most 15 bits.
struct Level {
    Parse parse;
    unsigned chain;
    unsigned nice;
    unsigned lazy;
    unsigned passes;
};

constexpr Level levels[] = {
    {Parse::greedy, 4, 16, 0, 1},       // 1
    {Parse::greedy, 8, 32, 0, 1},       // 2
    {Parse::greedy, 32, 60, 0, 1},      // 3
    {Parse::lazy, 16, 60, 16, 1},       // 4
    {Parse::lazy, 32, 60, 60, 1},       // 5
    {Parse::lazy, 128, 60, 60, 1},      // 6
    {Parse::lazy, 1024, 60, 60, 1},     // 7
    {Parse::optimal, 48, 60, 0, 2},     // 8
    {Parse::optimal, 128, 60, 0, 3},    // 9: the parse of the first packer
};
static_assert(std::size(levels) == method11_smallest_level);

const Level& level_of(int level) {
    const int l = std::clamp(level, method11_fastest_level, method11_smallest_level);
    return levels[l - 1];
}

unsigned low_bits_at(uint64_t produced) {
    const uint64_t position = 60 + produced;
    if (position >= 4096) return 7;
    unsigned n = 0;
    for (uint64_t p = position >> 6; p != 0; p >>= 1) ++n;
    return n;
}

size_t max_distance(uint64_t produced) { return size_t{64} << low_bits_at(produced); }

uint32_t distance_bits(size_t distance, unsigned low_bits) {
    const unsigned high = static_cast<unsigned>((distance - 1) >> low_bits);
    return method11::distance_code_lengths[high] + low_bits;
}

struct Match {
    uint16_t length;
    uint16_t distance;
};

// Hash chains over a view: positions are offsets in it, history first.
class HashChains {
public:
    HashChains(const uint8_t* view, size_t size, uint64_t entry_size)
        : view_(view), size_(size), hash_bits_(hash_bits_for(entry_size + window_size)),
          head_(new int32_t[size_t{1} << hash_bits_]), prev_(new int32_t[window_size]) {
        std::fill_n(head_.get(), size_t{1} << hash_bits_, -1);
        std::fill_n(prev_.get(), window_size, -1);
    }

    // Inserts every position below `to` not yet inserted.
    void insert_until(size_t to) {
        const size_t limit = size_ >= 3 ? size_ - 2 : 0;
        for (; next_ < to && next_ < limit; ++next_) {
            const uint32_t h = hash(next_);
            prev_[next_ % window_size] = head_[h];
            head_[h] = static_cast<int32_t>(next_);
        }
    }

    // Matches at pos (positions before it inserted first), longest first
    // found nearest: each entry longer than the one before. At most max_len.
    void find_all(size_t pos, size_t max_dist, size_t max_len, unsigned chain, std::vector<Match>& out) {
        out.clear();
        insert_until(pos);
        if (max_len < min_match || pos + 3 > size_) return;
        const uint8_t* cur = view_ + pos;
        int32_t cand = head_[hash(pos)];
        size_t best = min_match - 1;
        for (; cand >= 0 && chain > 0; --chain) {
            const size_t c = static_cast<size_t>(cand);
            const size_t dist = pos - c;
            if (dist > max_dist || dist > window_size) break;
            const uint8_t* p = view_ + c;
            if (p[best] == cur[best] && p[0] == cur[0]) {
                const size_t len = common_length(p, cur, max_len);
                if (len > best) {
                    best = len;
                    out.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
                    if (len == max_len) break;
                }
            }
            const int32_t nx = prev_[c % window_size];
            if (nx >= cand) break;  // the link was overwritten: older than the window
            cand = nx;
        }
    }

    // The longest match at pos longer than at_least (at least 3), or 0;
    // positions before pos inserted first.
    size_t longest(size_t pos, size_t max_dist, size_t max_len, unsigned chain, size_t nice, size_t at_least,
                   size_t& distance) {
        insert_until(pos);
        size_t best = std::max<size_t>(at_least, min_match - 1);
        if (best >= max_len || pos + 3 > size_) return 0;
        const uint8_t* cur = view_ + pos;
        int32_t cand = head_[hash(pos)];
        size_t found = 0;
        for (; cand >= 0 && chain > 0; --chain) {
            const size_t c = static_cast<size_t>(cand);
            const size_t dist = pos - c;
            if (dist > max_dist || dist > window_size) break;
            const uint8_t* p = view_ + c;
            if (p[best] == cur[best] && p[best - 1] == cur[best - 1] && p[0] == cur[0] && p[1] == cur[1]) {
                const size_t len = common_length(p, cur, max_len);
                if (len > best) {
                    best = len;
                    found = len;
                    distance = dist;
                    if (len >= nice || len == max_len) break;
                }
            }
            const int32_t nx = prev_[c % window_size];
            if (nx >= cand) break;
            cand = nx;
        }
        return found;
    }

private:
    static unsigned hash_bits_for(uint64_t n) {
        unsigned b = 10;
        while (b < max_hash_bits && (uint64_t{1} << b) < n) ++b;
        return b;
    }
    uint32_t hash(size_t i) const {
        const uint32_t v = static_cast<uint32_t>(view_[i]) | static_cast<uint32_t>(view_[i + 1]) << 8 |
                           static_cast<uint32_t>(view_[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - hash_bits_);
    }
    static size_t common_length(const uint8_t* a, const uint8_t* b, size_t max_len) {
        size_t len = 0;
        for (; len + 8 <= max_len; len += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) return len + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
        }
        while (len < max_len && a[len] == b[len]) ++len;
        return len;
    }

    const uint8_t* view_;
    size_t size_;
    unsigned hash_bits_;
    std::unique_ptr<int32_t[]> head_;
    std::unique_ptr<int32_t[]> prev_;
    size_t next_ = 0;
};

// Tokens as two 16-bit little-endian units per match (the symbol, then the
// distance) and one per literal, counted as they go.
class TokenOut {
public:
    TokenOut(Method11Counts& counts, ByteSink* sink, uint64_t produced)
        : counts_(counts), sink_(sink), produced_(produced) {}
    ~TokenOut() = default;

    void literal(uint8_t byte) {
        ++counts_.symbol[byte];
        ++produced_;
        if (sink_) unit(byte);
    }
    void match(size_t length, size_t distance) {
        const uint16_t symbol = static_cast<uint16_t>(method11::match_length_bias + length);
        ++counts_.symbol[symbol];
        counts_.distance_bits += distance_bits(distance, low_bits_at(produced_));
        produced_ += length;
        if (sink_) {
            unit(symbol);
            unit(static_cast<uint16_t>(distance));
        }
    }
    void flush() {
        if (sink_ && used_ > 0) sink_->put(buffer_, used_);
        used_ = 0;
    }

private:
    void unit(uint16_t v) {
        buffer_[used_++] = static_cast<uint8_t>(v);
        buffer_[used_++] = static_cast<uint8_t>(v >> 8);
        if (used_ == sizeof buffer_) flush();
    }

    Method11Counts& counts_;
    ByteSink* sink_;
    uint64_t produced_;
    size_t used_ = 0;
    uint8_t buffer_[8192];
};

// Greedy and lazy parses of view[start, end) (start = window_size).
void parse_fast(HashChains& chains, const uint8_t* view, size_t start, size_t end, uint64_t offset, const Level& lv,
                TokenOut& out) {
    auto produced = [&](size_t i) { return offset + (i - start); };
    auto search = [&](size_t i, size_t at_least, size_t& dist) -> size_t {
        const size_t max_len = std::min<size_t>(max_match, end - i);
        return chains.longest(i, max_distance(produced(i)), max_len, lv.chain, lv.nice, at_least, dist);
    };
    if (lv.parse == Parse::greedy) {
        for (size_t i = start; i < end;) {
            size_t dist = 0;
            const size_t len = search(i, 0, dist);
            if (len >= min_match) {
                out.match(len, dist);
                i += len;
            } else {
                out.literal(view[i]);
                ++i;
            }
        }
        return;
    }
    // Lazy: a match found at i is sent only when the one at i + 1 is not
    // longer; otherwise i goes as a literal and the longer match waits.
    size_t prev_len = 0, prev_dist = 0;
    bool pending = false;  // view[i - 1] is not sent yet; prev_* is its match
    for (size_t i = start; i < end;) {
        size_t len = 0, dist = 0;
        if (!pending || prev_len < lv.lazy) len = search(i, pending ? prev_len : 0, dist);
        if (pending && prev_len >= min_match && len <= prev_len) {
            out.match(prev_len, prev_dist);
            i += prev_len - 1;
            pending = false;
            continue;
        }
        if (pending) out.literal(view[i - 1]);
        pending = true;
        prev_len = len;
        prev_dist = dist;
        ++i;
    }
    if (pending) {
        if (prev_len >= min_match) {
            out.match(prev_len, prev_dist);
        } else {
            out.literal(view[end - 1]);
        }
    }
}

// The optimal parse of view[start, end), block by block.
void parse_optimal(HashChains& chains, const uint8_t* view, size_t start, size_t end, uint64_t offset,
                   const Level& lv, const Method11Prices& prices, TokenOut& out) {
    std::vector<Match> matches;
    std::vector<uint32_t> cost(std::min(end - start, block) + 1);
    std::vector<Match> from(cost.size());  // length 1 = literal
    std::vector<Match> rev;
    for (size_t b = start; b < end; b += block) {
        const size_t len_block = std::min(end - b, block);
        std::fill(cost.begin(), cost.begin() + static_cast<long>(len_block) + 1, UINT32_MAX);
        cost[0] = 0;
        for (size_t i = 0; i < len_block; ++i) {
            const uint32_t base = cost[i];
            const size_t pos = b + i;
            const uint32_t c = base + prices.symbol[view[pos]];
            if (c < cost[i + 1]) {
                cost[i + 1] = c;
                from[i + 1] = {1, 0};
            }
            const uint64_t produced = offset + (pos - start);
            const size_t max_len = std::min<size_t>(max_match, len_block - i);
            chains.find_all(pos, max_distance(produced), max_len, lv.chain, matches);
            if (matches.empty()) continue;
            const unsigned lb = low_bits_at(produced);
            size_t l = min_match;
            for (const Match& m : matches) {
                const uint32_t dp = base + distance_bits(m.distance, lb) * 16u;
                for (; l <= m.length; ++l) {
                    const uint32_t cc = dp + prices.symbol[method11::match_length_bias + l];
                    if (cc < cost[i + l]) {
                        cost[i + l] = cc;
                        from[i + l] = {static_cast<uint16_t>(l), m.distance};
                    }
                }
            }
            // A match of the greatest length is taken as it is: the positions
            // it covers are inserted into the chains but not expanded.
            if (matches.back().length == max_match) {
                chains.insert_until(pos + max_match);
                i += max_match - 1;
            }
        }
        rev.clear();
        for (size_t j = len_block; j > 0;) {
            const Match m = from[j];
            rev.push_back(m);
            j -= m.length;
        }
        size_t pos = b;
        for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
            if (it->length == 1) {
                out.literal(view[pos]);
            } else {
                out.match(it->length, it->distance);
            }
            pos += it->length;
        }
    }
}

// Code lengths for the counts, at most max_code_length bits, forming a
// complete code over the symbols counted (two at least).
std::vector<unsigned> code_lengths(const uint64_t* count) {
    std::vector<unsigned> used;
    for (unsigned s = 0; s < symbols; ++s)
        if (count[s] != 0) used.push_back(s);
    std::vector<unsigned> len(symbols, 0);
    if (used.size() == 1) {
        // One symbol: a second leaf makes the one pair the tree needs.
        used.push_back(used[0] == 0 ? 1 : 0);
    }
    // Huffman lengths by merging the two lightest.
    const size_t m = used.size();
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
        const Item a = q.top();
        q.pop();
        const Item b = q.top();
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

// The lengths of the code that counts of a whole entry give (the end code
// counted once).
std::vector<unsigned> entry_code_lengths(const Method11Counts& counts) {
    uint64_t count[symbols];
    std::copy(std::begin(counts.symbol), std::end(counts.symbol), count);
    count[method11::end_symbol] = 1;
    return code_lengths(count);
}

// The pairs of the code tree (breadth first, root pair last) for lengths.
std::vector<uint32_t> lay_out_tree(const std::vector<unsigned>& len, std::vector<uint32_t>* words) {
    // Canonical words, first bit most significant.
    std::vector<std::pair<unsigned, unsigned>> order;
    for (unsigned s = 0; s < symbols; ++s)
        if (len[s]) order.push_back({len[s], s});
    std::sort(order.begin(), order.end());
    if (words) words->assign(symbols, 0);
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
            const unsigned b = (code >> (l - 1 - i)) & 1u;
            rev |= b << i;
            if (nodes[n].child[b] < 0) {
                nodes[n].child[b] = static_cast<int>(nodes.size());
                nodes.push_back({});
            }
            n = nodes[n].child[b];
        }
        nodes[n].symbol = static_cast<int>(s);
        if (words) (*words)[s] = rev;
        ++code;
    }
    std::vector<int> inner = {0};
    for (size_t i = 0; i < inner.size(); ++i)
        for (int b = 0; b < 2; ++b) {
            const int c = nodes[inner[i]].child[b];
            if (c < 0) throw PackError("method 11: incomplete code");
            if (nodes[c].symbol < 0) inner.push_back(c);
        }
    const uint32_t table_size = static_cast<uint32_t>(2 * inner.size());
    std::vector<uint32_t> index(nodes.size(), 0);
    index[0] = table_size - 2;
    for (size_t i = 1; i < inner.size(); ++i) index[inner[i]] = static_cast<uint32_t>(2 * (i - 1));
    std::vector<uint32_t> entries(table_size);
    for (int n : inner)
        for (int b = 0; b < 2; ++b) {
            const Node& c = nodes[nodes[n].child[b]];
            entries[index[n] + b] =
                c.symbol >= 0 ? table_size + static_cast<uint32_t>(c.symbol) : index[nodes[n].child[b]];
        }
    return entries;
}

unsigned entry_width(const std::vector<uint32_t>& entries) {
    const uint32_t top = *std::max_element(entries.begin(), entries.end());
    unsigned width = 1;
    while ((top >> width) != 0) ++width;
    return width;
}

// Distance words as they arrive, first bit lowest: the low bits of any
// lookup index that gives the value.
struct DistanceWords {
    uint32_t word[method11::distance_values] = {};
    constexpr DistanceWords() {
        for (unsigned i = method11::distance_lookup_size; i-- > 0;) word[method11::distance_code_lookup[i]] = i;
    }
};
constexpr DistanceWords distance_words;

}  // namespace

void Method11Counts::add(const Method11Counts& other) {
    for (unsigned s = 0; s < symbols; ++s) symbol[s] += other.symbol[s];
    distance_bits += other.distance_bits;
}

int method11_passes(int level) { return static_cast<int>(level_of(level).passes); }

Method11Prices method11_first_prices(const uint64_t byte_counts[256], uint64_t size) {
    // Literals from the byte frequencies, lengths a guess that grows slowly
    // with the length.
    Method11Prices prices;
    const double total = static_cast<double>(size + 256);
    for (unsigned s = 0; s < 256; ++s) {
        const double bits = -std::log2(static_cast<double>(byte_counts[s] + 1) / total);
        prices.symbol[s] = static_cast<uint32_t>(std::clamp(bits, 1.0, 15.0) * 16);
    }
    for (unsigned l = min_match; l <= max_match; ++l) prices.symbol[method11::match_length_bias + l] = (6 + l / 8) * 16;
    prices.symbol[method11::end_symbol] = 15 * 16;
    return prices;
}

Method11Prices method11_next_prices(const Method11Counts& counts) {
    const std::vector<unsigned> len = entry_code_lengths(counts);
    Method11Prices prices;
    for (unsigned s = 0; s < symbols; ++s) prices.symbol[s] = (len[s] ? len[s] : max_code_length + 2) * 16u;
    return prices;
}

void method11_parse_segment(const uint8_t* view, size_t segment_size, uint64_t segment_offset, uint64_t entry_size,
                            int level, const Method11Prices& prices, Method11Counts& counts, ByteSink* tokens) {
    const Level& lv = level_of(level);
    const size_t end = window_size + segment_size;
    HashChains chains(view, end, entry_size);
    chains.insert_until(window_size);
    TokenOut out(counts, tokens, segment_offset);
    if (lv.parse == Parse::optimal) {
        parse_optimal(chains, view, window_size, end, segment_offset, lv, prices, out);
    } else {
        parse_fast(chains, view, window_size, end, segment_offset, lv, out);
    }
    out.flush();
}

uint64_t method11_packed_size(const Method11Counts& counts) {
    const std::vector<unsigned> len = entry_code_lengths(counts);
    const std::vector<uint32_t> entries = lay_out_tree(len, nullptr);
    uint64_t bits = 16 + 8 + uint64_t{entries.size()} * entry_width(entries);
    for (unsigned s = 0; s < symbols; ++s) bits += counts.symbol[s] * len[s];
    bits += counts.distance_bits + len[method11::end_symbol];
    return (bits + 7) / 8;
}

struct Method11Coder::Code {
    uint32_t bits;  // first bit lowest
    unsigned length;
};

Method11Coder::Method11Coder(const Method11Counts& counts, ByteSink& out) : bits_(out) {
    const std::vector<unsigned> len = entry_code_lengths(counts);
    std::vector<uint32_t> words;
    const std::vector<uint32_t> entries = lay_out_tree(len, &words);
    codes_.resize(symbols);
    for (unsigned s = 0; s < symbols; ++s) codes_[s] = {words[s], len[s]};
    const unsigned width = entry_width(entries);
    bits_.put(static_cast<uint32_t>(entries.size()), 16);
    bits_.put(width, 8);
    for (uint32_t v : entries) bits_.put(v, width);
}

Method11Coder::~Method11Coder() = default;

void Method11Coder::put_token(uint16_t symbol, uint16_t distance) {
    if (symbol >= symbols || codes_[symbol].length == 0) throw PackError("method 11: a symbol without a code");
    const Code& c = codes_[symbol];
    bits_.put(c.bits, c.length);
    if (symbol < 256) {
        ++produced_;
        return;
    }
    const unsigned lb = low_bits_at(produced_);
    const unsigned high = (distance - 1u) >> lb;
    if (distance == 0 || distance > max_distance(produced_) || high >= method11::distance_values)
        throw PackError("method 11: a distance beyond the low_bits limit");
    const unsigned dl = method11::distance_code_lengths[high];
    bits_.put(distance_words.word[high] & ((1u << dl) - 1u), dl);
    bits_.put((distance - 1u) & ((1u << lb) - 1u), lb);
    produced_ += symbol - method11::match_length_bias;
}

void Method11Coder::tokens(const uint8_t* bytes, size_t n) {
    auto unit = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    // Finish a token that the last piece cut.
    while (held_count_ > 0 && n > 0) {
        held_[held_count_++] = *bytes++;
        --n;
        const bool match = held_count_ >= 2 && unit(held_) >= 256;
        if (held_count_ == 2 && !match) {
            put_token(unit(held_), 0);
            held_count_ = 0;
        } else if (held_count_ == 4) {
            put_token(unit(held_), unit(held_ + 2));
            held_count_ = 0;
        }
    }
    size_t i = 0;
    for (;;) {
        if (n - i < 2) break;
        const uint16_t s = unit(bytes + i);
        if (s < 256) {
            put_token(s, 0);
            i += 2;
            continue;
        }
        if (n - i < 4) break;
        put_token(s, unit(bytes + i + 2));
        i += 4;
    }
    for (; i < n; ++i) held_[held_count_++] = bytes[i];
}

void Method11Coder::finish() {
    if (held_count_ != 0) throw PackError("method 11: the parse ends inside a token");
    const Code& e = codes_[method11::end_symbol];
    bits_.put(e.bits, e.length);
    bits_.finish();
}

std::vector<uint8_t> method11_encode(const uint8_t* data, size_t size, int level) {
    // The segments one after the other, each seen through the same view of
    // the entry behind its 8,192 spaces.
    std::vector<uint8_t> buf(window_size + size, method11::space);
    if (size != 0) std::memcpy(buf.data() + window_size, data, size);
    const int passes = method11_passes(level);
    uint64_t byte_counts[256] = {};
    for (size_t i = 0; i < size; ++i) ++byte_counts[data[i]];
    Method11Prices prices = method11_first_prices(byte_counts, size);
    std::vector<uint8_t> tokens;
    VectorSink token_sink(tokens);
    Method11Counts counts;
    for (int pass = 0; pass < passes; ++pass) {
        const bool last = pass + 1 == passes;
        counts = Method11Counts{};
        for (size_t at = 0; at < size; at += method11_segment) {
            const size_t n = std::min(method11_segment, size - at);
            method11_parse_segment(buf.data() + at, n, at, size, level, prices, counts, last ? &token_sink : nullptr);
        }
        if (!last) prices = method11_next_prices(counts);
    }
    std::vector<uint8_t> out;
    VectorSink out_sink(out);
    Method11Coder coder(counts, out_sink);
    coder.tokens(tokens.data(), tokens.size());
    coder.finish();
    return out;
}

}  // namespace packer
