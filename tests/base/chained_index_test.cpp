// The growing hash index: after any run of insertions and removals, before, during and after its
// doublings, every entry in it is found in the chain of its hash and no removed one is; a
// doubling that cannot have its table leaves the index working and a later insertion doubles it;
// release frees everything.
#include "base/chained_index.h"
#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace zanvo::test {
namespace {

struct item {
    std::uint32_t hash;
    item *same_chain;
};

struct item_hash {
    std::uint32_t operator()(const item &i) const { return i.hash; }
};

using index_type = chained_index<item, &item::same_chain, item_hash>;

// Whether the entry is in the chain of its hash.
bool in_chain(const index_type &index, const item *wanted) {
    for (const item *i = index.chain(wanted->hash); i; i = i->same_chain) {
        if (i == wanted)
            return true;
    }
    return false;
}

void expect_exactly(const index_type &index, const std::vector<item> &items,
                    const std::set<const item *> &present, std::size_t step) {
    for (const item &i : items)
        ASSERT_EQ(in_chain(index, &i), present.count(&i) == 1) << "step " << step;
    ASSERT_EQ(index.count(), present.size()) << "step " << step;
}

TEST(ChainedIndexTest, EveryEntryIsFoundThroughItsDoublings) {
    const struct {
        const char *why;
        std::uint32_t (*hash)(std::uint32_t n);
    } cases[] = {
        {"spread hashes", [](std::uint32_t n) { return n * 2654435761u; }},
        {"hashes in order", [](std::uint32_t n) { return n; }},
        {"one chain", [](std::uint32_t) { return 5u; }},
        {"two chains that part only at the top bit", [](std::uint32_t n) { return n % 2 << 31; }},
    };
    for (const auto &c : cases) {
        const std::int64_t blocks = mem_test::live_blocks();
        std::vector<item> items(300);
        for (std::uint32_t n = 0; n < items.size(); ++n)
            items[n] = item{c.hash(n), nullptr};
        index_type index;
        ASSERT_TRUE(index.start(4));
        std::set<const item *> present;
        // Insert all; remove every third on the way, each some time after it went in, so that
        // removals meet the doublings in every stage.
        for (std::size_t n = 0; n < items.size(); ++n) {
            index.insert(&items[n]);
            present.insert(&items[n]);
            if (n >= 7 && (n - 7) % 3 == 0) {
                index.remove(&items[n - 7]);
                present.erase(&items[n - 7]);
            }
            expect_exactly(index, items, present, n);
        }
        EXPECT_GE(index.bucket_count(), 128u) << c.why;
        index.release();
        EXPECT_EQ(mem_test::live_blocks(), blocks) << c.why;
    }
}

// Each doubling's table is failed in turn: the index stays whole and doubles at a later insertion.
TEST(ChainedIndexTest, ADoublingWithoutMemoryLeavesTheIndexWorking) {
    for (std::int64_t doubling = 1; doubling <= 3; ++doubling) {
        std::vector<item> items(64);
        for (std::uint32_t n = 0; n < items.size(); ++n)
            items[n] = item{n * 2654435761u, nullptr};
        index_type index;
        ASSERT_TRUE(index.start(4));
        std::set<const item *> present;
        std::int64_t doublings = 0;
        bool failed = false;
        for (std::size_t n = 0; n < items.size(); ++n) {
            std::uint32_t buckets = index.bucket_count();
            bool due = !index.doubling() && index.count() >= buckets;
            if (due && ++doublings == doubling) {
                mem_test::fail_all();
                index.insert(&items[n]);
                mem_test::fail_nth(0);
                EXPECT_EQ(index.bucket_count(), buckets);
                EXPECT_FALSE(index.doubling());
                failed = true;
            } else {
                index.insert(&items[n]);
            }
            present.insert(&items[n]);
            expect_exactly(index, items, present, n);
        }
        EXPECT_TRUE(failed) << doubling;
        EXPECT_GE(index.bucket_count(), 32u) << doubling;
        index.release();
    }
    index_type unstarted;
    mem_test::fail_all();
    EXPECT_FALSE(unstarted.start(16));
    mem_test::fail_nth(0);
    EXPECT_FALSE(unstarted.started());
}

} // namespace
} // namespace zanvo::test
