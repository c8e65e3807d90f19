// The value forms: integer (atoi rules), switch and queue size.
#include "config/config_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zanvo {
namespace {

// One raw string and what three separate readers must each make of it. The readers judge the text
// independently, so their answers can seem to disagree: "y" is 0 as an integer and on as a switch,
// and gives the queue size of 0, which is 1.
struct value_case {
    const char *value;
    std::int32_t integer;
    std::int32_t on;
    std::int32_t queue_size;
};

TEST(ConfigValues, FormsOfOneValue) {
    const std::vector<value_case> cases = {
        {"", 0, 0, 1},
        {"0", 0, 0, 1},
        {"1", 1, 1, 1},
        {"2", 2, 1, 2},
        {"3", 3, 1, 4},
        {"16", 16, 1, 16},
        {"17", 17, 1, 32},
        {"100", 100, 1, 128},
        {"1000", 1000, 1, 1024},
        {" \t\n+7", 7, 1, 8},
        {"-5", -5, 1, 16},
        {"-1", -1, 1, 16},
        {"12abc", 12, 1, 16},
        {"- 3", 0, 0, 1},
        {"abc", 0, 0, 1},
        {"y", 0, 1, 1},
        {"yes", 0, 1, 1},
        {"Yes", 0, 0, 1},
        {"Y", 0, 0, 1},
        {"no", 0, 0, 1},
        {"true", 0, 0, 1},
        {" y", 0, 0, 1},
        {"1073741824", 1073741824, 1, 1073741824}, // 2^30, the largest size
        {"1073741825", 1073741825, 1, 16},
        {"2147483647", 2147483647, 1, 16},
        {"-2147483648", INT32_MIN, 1, 16}, // 2^31 as unsigned: does not fit a size
        {"99999999999", INT32_MAX, 1, 16},
        {"-99999999999999999999", INT32_MIN, 1, 16},
        {"4294967297", INT32_MAX, 1, 16}, // not wrapped round to 1
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(config_integer(c.value), c.integer);
        // On means a nonzero integer or exactly "y" or "yes": "-5" is on, while "Yes" and " y" are
        // off.
        EXPECT_EQ(config_switch(c.value), c.on);
        // Sizes round up to a power of two, so 17 gives 32 and 0 gives 1. Negative values and
        // those past 2^30 give 16.
        EXPECT_EQ(config_queue_size(c.value), c.queue_size);
    }
}

} // namespace
} // namespace zanvo
