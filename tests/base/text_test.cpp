// leading_integer: the one number reader of addresses and settings.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace zanvo {
namespace {

TEST(Text, LeadingIntegerFollowsAtoi) {
    // Blanks ahead of the sign are skipped, but none may stand between sign and digits. Reading
    // ends at the first character that is no digit, and a value beyond 32 bits stops at the nearer
    // limit: 2147483648 gives 2147483647.
    const std::pair<const char *, std::int32_t> cases[] = {
        {"", 0},
        {"x1", 0},
        {"  42", 42},
        {"\n\v\f\r\t7", 7},
        {"+5", 5},
        {"-5", -5},
        {"--5", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"12x3", 12},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(leading_integer(text), value) << "'" << text << "'";
}

} // namespace
} // namespace zanvo
