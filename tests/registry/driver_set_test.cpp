/*
 * Exercises the bit set of driver numbers: how a number maps to a bit, how a walk reports members
 * and ends early, and how union and subtraction behave when both arguments are the same set. The
 * fixture gives each test a fresh set and destroys it afterwards. The walk tests pass a walk_log
 * to record_visit through the context pointer, then compare the numbers it collected.
 */
#include "registry/driver_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace zanvo {
namespace {

struct walk_log {
    std::vector<std::int32_t> visited;
    // -1 equals no number these walks report, so by default the walk runs to its end.
    std::int32_t stop_at = -1;
    driver_set mutate = nullptr; // when set, each visit removes the current and the next member
};

// A nonzero result ends the walk: set_for_each then gives 0, while a walk that reaches its end
// gives 1, even over an empty set.
std::int32_t record_visit(std::int32_t number, void *context) {
    auto *log = static_cast<walk_log *>(context);
    log->visited.push_back(number);
    if (log->mutate) {
        set_remove(log->mutate, number);
        set_remove(log->mutate, number + 1);
    }
    return number == log->stop_at ? 1 : 0;
}

class DriverSetTest : public ::testing::Test {
  protected:
    void SetUp() override { set = set_create(); }
    void TearDown() override { set_destroy(set); }
    driver_set set = nullptr;
};

TEST_F(DriverSetTest, NumbersCountModulo32) {
    EXPECT_EQ(set_test(set, 3), 0);
    set_add(set, 35);
    EXPECT_EQ(set_test(set, 3), 1);
    EXPECT_EQ(set_test(set, 35), 1);
    // -1 wraps to bit 31, just as 35 wraps to bit 3 (35 - 32).
    set_add(set, -1);
    EXPECT_EQ(set_test(set, 31), 1);
    EXPECT_EQ(*set, (1u << 3) | (1u << 31));
    set_remove(set, 3);
    EXPECT_EQ(set_test(set, 35), 0);
    EXPECT_EQ(set_clear(set), 1);
    EXPECT_EQ(*set, 0u);
}

TEST_F(DriverSetTest, WalkVisitsAscendingAndStops) {
    walk_log empty;
    EXPECT_EQ(set_for_each(set, record_visit, &empty), 1);
    EXPECT_TRUE(empty.visited.empty());

    set_add(set, 31);
    set_add(set, 1);
    set_add(set, 3);
    walk_log all;
    EXPECT_EQ(set_for_each(set, record_visit, &all), 1);
    EXPECT_EQ(all.visited, (std::vector<std::int32_t>{1, 3, 31}));

    walk_log stopped;
    stopped.stop_at = 3;
    EXPECT_EQ(set_for_each(set, record_visit, &stopped), 0);
    EXPECT_EQ(stopped.visited, (std::vector<std::int32_t>{1, 3}));
}

TEST_F(DriverSetTest, WalkWorksOnACopyOfTheSet) {
    for (std::int32_t n : {2, 3, 4, 9})
        set_add(set, n);
    walk_log log;
    log.mutate = set;
    // The visit to 2 removes 2 and 3 from the live set, yet 3 must still be visited.
    EXPECT_EQ(set_for_each(set, record_visit, &log), 1);
    EXPECT_EQ(log.visited, (std::vector<std::int32_t>{2, 3, 4, 9}));
    EXPECT_EQ(*set, 0u);
}

TEST_F(DriverSetTest, UnionAndSubtractWithItself) {
    driver_set other = set_create();
    set_add(set, 1);
    set_add(set, 9);
    set_add(other, 9);
    set_add(other, 20);

    set_union(set, set);
    EXPECT_EQ(*set, (1u << 1) | (1u << 9));
    set_union(set, other);
    EXPECT_EQ(*set, (1u << 1) | (1u << 9) | (1u << 20));
    set_subtract(set, other);
    EXPECT_EQ(*set, 1u << 1);
    set_subtract(set, set);
    EXPECT_EQ(*set, 0u);
    set_destroy(other);
}

} // namespace
} // namespace zanvo
