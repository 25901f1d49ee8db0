// The table of entry numbers behind the folder views: after every insert,
// erase and renumber, each number the table should hold is found under
// its hash and no other is. The hashes are chosen to pile up: runs that
// wrap past the end of the table, homes inside other runs, growth with
// runs in it, since that is where a linear-probing table with backward
// shifts goes wrong.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "platform/host/folder_views.h"
#include "tests/support/case_name.h"

namespace {

using platform::host::NameIndex;

struct IndexCase {
    const char* name;
    uint32_t hash_span;  // hashes are drawn from 0 .. hash_span - 1, or ...
    uint32_t hash_base;  // ... from hash_base on (the last slots of a small table)
    size_t expected;     // the room given to clear()
    size_t max_held;     // no insert beyond this many, so that a small table stays small
    int operations;
    unsigned seed;
};

class Index : public ::testing::TestWithParam<IndexCase> {};

TEST_P(Index, FindsWhatItHoldsAfterEveryChange) {
    const IndexCase& k = GetParam();
    std::mt19937 random(k.seed);
    NameIndex index;
    index.clear(k.expected);
    std::map<uint32_t, uint32_t> held;  // number -> hash
    std::map<uint32_t, uint32_t> gone;  // numbers erased or renumbered, with their hash
    uint32_t next = 0;
    auto check = [&](int step) {
        for (const auto& entry : held) {
            const uint32_t number = entry.first;
            ASSERT_EQ(index.find(entry.second, [&](uint32_t n) { return n == number; }), number)
                << "step " << step << ": number " << number << " lost";
        }
        for (const auto& entry : gone) {
            const uint32_t number = entry.first;
            ASSERT_EQ(index.find(entry.second, [&](uint32_t n) { return n == number; }), NameIndex::none)
                << "step " << step << ": number " << number << " still found";
        }
    };
    for (int step = 0; step < k.operations; ++step) {
        const unsigned what = random() % 10;
        if ((what < 5 && held.size() < k.max_held) || held.empty()) {
            const uint32_t hash = k.hash_base + random() % k.hash_span;
            index.insert(next, hash);
            held[next++] = hash;
        } else {
            auto it = held.begin();
            std::advance(it, random() % held.size());
            gone[it->first] = it->second;
            if (what < 8) {
                index.erase(it->first, it->second);
                held.erase(it);
            } else {
                // As the views do when the last entry fills a removed one's place.
                const uint32_t hash = it->second;
                index.renumber(it->first, next, hash);
                held.erase(it);
                held[next++] = hash;
            }
        }
        check(step);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, Index,
    ::testing::Values(IndexCase{"one_home_for_all", 1, 15, 8, 12, 300, 1},
                      // Homes 14, 15, 0 and 1 of 16 slots: runs wrap, and
                      // entries whose home lies past the wrap must stay.
                      IndexCase{"homes_on_both_sides_of_the_wrap", 4, 14, 8, 12, 600, 2},
                      IndexCase{"few_homes_much_growth", 4, 0, 1, 1000, 600, 3},
                      IndexCase{"spread_hashes", 1u << 20, 0, 64, 1000, 2000, 4},
                      IndexCase{"hashes_above_the_table", 40, 0xFFFFFF00u, 4, 1000, 500, 5}),
    test_support::CaseName());

}  // namespace
