// Settings shown through what the library does: detection, conns opened afterwards, UDP bindings.
#include "config_fixture.h"

namespace zanvo::test {
namespace {

TEST_F(ConfigTest, LocalHostDisableStopsDetectionUntilSwitchedOffAgain) {
    ASSERT_EQ(read_text("[localhost]\ndisable=yes\n"), 0);
    EXPECT_EQ(zanvo_initdriver(9), 0);
    // Survives a shutdown and a new init.
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_initdriver(9), 0);
    EXPECT_EQ(zanvo_openchannel(9, ""), nullptr) << "no channels on an undetected driver";
    ASSERT_EQ(read_text("[localhost]\ndisable=no\n"), 0);
    EXPECT_EQ(zanvo_initdriver(9), 1);
}

} // namespace
} // namespace zanvo::test
