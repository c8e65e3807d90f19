// The fixture of the zanvo.hpp tests: every test makes its own zanvo::library owners, which must
// have shut the library down and left no block allocated by the end.
#pragma once

#include "heap/memory.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zanvo {

class CppHeaderTest : public ::testing::Test {
  protected:
    void SetUp() override { baseline_ = mem_test::live_blocks(); }
    void TearDown() override {
        EXPECT_EQ(zanvo_shutdown(), 1) << "the library owner shut the library down";
        EXPECT_EQ(mem_test::live_blocks(), baseline_) << "blocks left allocated";
    }

  private:
    std::int64_t baseline_ = 0;
};

} // namespace zanvo
