// Settings shown through what the Local Host driver and its conns do: detection, the queue sizes
// of conns opened after a reading, the resend rate.
#include "behaviour_fixture.h"

#include <vector>

namespace zanvo::test {
namespace {

TEST_F(ConfigBehaviour, LocalHostDisableStopsDetectionUntilSwitchedOffAgain) {
    ASSERT_EQ(read_text("[localhost]\ndisable=yes\n"), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 0);
    // Survives a shutdown and a new init.
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 0);
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, ""), nullptr)
        << "no channels on an undetected driver";
    ASSERT_EQ(read_text("[localhost]\ndisable=no\n"), 0);
    EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
}

TEST_F(ConfigBehaviour, ConnKeysSizeTheQueuesOfConnsOpenedAfterwards) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    conn_pair before = local_pair(5000);
    ASSERT_EQ(read_text("[conns]\nconn_outqueue_size=3\nconn_inqueue_size=64\n"
                        "[localhost]\nconn_outqueue_size=5\nconn_inqueue_size=2\n"),
              0);
    conn_pair after = local_pair(5001);
    ASSERT_TRUE(before.server && after.server);

    EXPECT_EQ(sendable(before.client), 16) << "a conn keeps the sizes it was opened with";
    EXPECT_EQ(sendable(after.client), 8) << "localhost's 5, made a power of two, over conns";

    // Once the clock passes the resend rate the eight go out; the receiver holds two of them.
    clock_now = 1001;
    EXPECT_EQ(held(after.client), 0) << "pumped: the eight are sent";
    EXPECT_EQ(held(after.server), 2);
    EXPECT_EQ(held(after.server), 2) << "the others stay beyond its window";
    EXPECT_EQ(held(before.client), 0);
    EXPECT_EQ(held(before.server), 10) << "one pump takes ten";
    EXPECT_EQ(held(before.server), 16);
}

TEST_F(ConfigBehaviour, ResendRateDecidesWhenAQueuedMessageLeaves) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    ASSERT_EQ(read_text("[conns]\nconn_resend_rate=700\n[localhost]\nconn_resend_rate=250\n"), 0);
    conn_pair pair = local_pair(5200);
    ASSERT_TRUE(pair.server);
    expect_first_send_after(pair, 250);
}

} // namespace
} // namespace zanvo::test
