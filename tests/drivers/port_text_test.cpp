/*
 * Runs read_port_text over a table: one optional colon, then digits up to the first other
 * character, or -1 when refused.
 */
#include "drivers/local_host/local_host.h"

#include <gtest/gtest.h>

namespace zanvo {
namespace {

TEST(PortTextTest, Table) {
    struct row {
        const char *text;
        std::int32_t port;
    };
    // An empty text is port 0, but a colon alone is refused; numbers above 2147483647 are refused,
    // not wrapped.
    const row rows[] = {
        {"", 0},       {"0", 0},           {":0", 0},
        {"7", 7},      {":7", 7},          {":12x", 12},
        {"12 34", 12}, {"007", 7},         {"2147483647", 2147483647},
        {":", -1},     {"abc", -1},        {" 5", -1},
        {"-5", -1},    {"+5", -1},         {"::5", -1},
        {": 5", -1},   {"2147483648", -1}, {"99999999999999999999", -1},
    };
    for (const row &r : rows)
        EXPECT_EQ(read_port_text(r.text), r.port) << "'" << r.text << "'";
}

} // namespace
} // namespace zanvo
