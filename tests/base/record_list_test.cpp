// The list of open records: newest first, found by address with or without its index, and
// nothing held once emptied.
#include "base/record_list.h"
#include "support/library_fixture.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace zanvo::test {
namespace {

struct item {
    int number;
};

class RecordList : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(list_.create());
        items_.resize(1000);
        for (int i = 0; i < 1000; ++i)
            items_[static_cast<std::size_t>(i)].number = i;
    }
    void TearDown() override {
        while (item *first = list_.first())
            list_.unlink(first);
        list_.destroy();
        LibraryTest::TearDown();
    }

    // The list's records from the front, by number.
    std::vector<int> order() {
        std::vector<int> numbers;
        std::vector<item *> taken;
        while (item *first = list_.first()) {
            numbers.push_back(first->number);
            taken.push_back(first);
            list_.unlink(first);
        }
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            EXPECT_TRUE(list_.push_front(*it));
        return numbers;
    }

    record_list<item> list_;
    std::vector<item> items_;
};

// Records leave in any order, long lists (with the index) and short ones (walked) alike; what
// was never in the list, or has left, is not found and not taken out again.
TEST_F(RecordList, RecordsLeaveInAnyOrder) {
    for (std::size_t count : {5u, 1000u}) {
        SCOPED_TRACE(count);
        std::vector<item *> in;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(list_.push_front(&items_[i]));
            in.push_back(&items_[i]);
        }
        item stranger{-1};
        EXPECT_FALSE(list_.contains(&stranger));
        EXPECT_FALSE(list_.unlink(&stranger));
        std::shuffle(in.begin(), in.end(), std::mt19937(7));
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_TRUE(list_.contains(in[i]));
            ASSERT_TRUE(list_.unlink(in[i]));
            EXPECT_FALSE(list_.contains(in[i]));
            EXPECT_FALSE(list_.unlink(in[i]));
            EXPECT_EQ(list_.count(), static_cast<std::int32_t>(in.size() - i - 1));
        }
        EXPECT_EQ(list_.first(), nullptr);
    }
}

// The list runs newest first whatever left it, at its head, in its middle or at its end.
TEST_F(RecordList, NewestFirstAfterRemovals) {
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(list_.push_front(&items_[static_cast<std::size_t>(i)]));
    for (int gone : {199, 0, 100, 57})
        ASSERT_TRUE(list_.unlink(&items_[static_cast<std::size_t>(gone)]));
    std::vector<int> expected;
    for (int i = 198; i >= 1; --i) {
        if (i != 100 && i != 57)
            expected.push_back(i);
    }
    EXPECT_EQ(order(), expected);
}

// Without memory for its index a long list is walked and still right; an emptied list holds no
// block of its own.
TEST_F(RecordList, WithoutAnIndexAndOnceEmptied) {
    std::int64_t empty = mem_test::live_blocks();
    std::vector<record_list<item>::entry *> entries;
    for (std::size_t i = 0; i < 300; ++i)
        entries.push_back(record_list<item>::make_entry());
    mem_test::fail_all();
    for (std::size_t i = 0; i < 300; ++i)
        list_.link_front(entries[i], &items_[i]);
    mem_test::fail_nth(0);
    EXPECT_EQ(mem_test::live_blocks(), empty + 300) << "only the entries";
    for (std::size_t i = 0; i < 300; i += 2)
        ASSERT_TRUE(list_.unlink(&items_[i]));
    for (std::size_t i = 0; i < 300; ++i)
        EXPECT_EQ(list_.contains(&items_[i]), i % 2 == 1) << i;
    for (std::size_t i = 300; i < 1000; ++i)
        ASSERT_TRUE(list_.push_front(&items_[i])); // with an index from here on
    for (std::size_t i = 1; i < 300; i += 2)
        ASSERT_TRUE(list_.unlink(&items_[i])) << i;
    for (std::size_t i = 300; i < 1000; ++i)
        ASSERT_TRUE(list_.unlink(&items_[i])) << i;
    EXPECT_EQ(list_.count(), 0);
    EXPECT_EQ(mem_test::live_blocks(), empty);
}

} // namespace
} // namespace zanvo::test
