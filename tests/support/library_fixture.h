// Shared test scaffolding: a fixture that brings the library up and down around each test and
// checks that nothing stays allocated, and a loop that fails each allocation of an operation in
// turn.
#pragma once

#include "heap/memory.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zanvo::test {

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        baseline_ = mem_test::live_blocks();
        ASSERT_EQ(zanvo_init(), 0);
    }
    void TearDown() override {
        mem_test::fail_nth(0);
        zanvo_shutdown();
        EXPECT_EQ(mem_test::live_blocks(), baseline_) << "blocks left allocated";
    }

  private:
    std::int64_t baseline_ = 0;
};

// Arms the n-th allocation from here to fail.
inline void arm_failure(std::int64_t n) {
    mem_test::fail_nth(n);
}

// Disarms; true when the armed allocation was reached.
inline bool disarm_failure(std::int64_t n) {
    bool reached = mem_test::attempts() >= n;
    mem_test::fail_nth(0);
    return reached;
}

// Calls body(n) for n = 1, 2, ... while it returns true. The body arms allocation n around the
// operation under test and returns disarm_failure(n). Gives the number of allocations failed.
template <typename Body> std::int64_t for_each_failing_allocation(Body body) {
    std::int64_t n = 1;
    while (n < 100000 && body(n))
        ++n;
    return n - 1;
}

} // namespace zanvo::test
