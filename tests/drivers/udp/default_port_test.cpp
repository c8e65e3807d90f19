// The default port itself: these tests bind 24785, each in a network namespace of its own.
#include "udp_fixture.h"

namespace zanvo::test {
namespace {

using UdpDefaultPort = UdpTest;

// A channel opened on the empty binding holds the port alone, so a '+' open fails beside it; after
// it closes, two '+' channels hold the port together.
TEST_F(UdpDefaultPort, EmptyBindingTakesTheDefaultPortWithoutReuse) {
    // The literal addresses expected below hold only while the setting has this value.
    ASSERT_EQ(udp_port, 24785);
    zanvo_channel *c = zanvo_openchannel(ZANVO_DRIVER_UDP, "");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(c), ":24785");
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, "-"), nullptr);
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, "+"), nullptr)
        << "a port bound without reuse is not shared";
    // The port has to be given up first, or the '+' opens below would fail as the one above did.
    zanvo_closechannel(c);
    zanvo_channel *first = zanvo_openchannel(ZANVO_DRIVER_UDP, "+");
    ASSERT_NE(first, nullptr);
    zanvo_channel *second = zanvo_openchannel(ZANVO_DRIVER_UDP, "+");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(zanvo_getlocaladdress(second), ":24785");
}

// Neither the binding nor the target names a port, so the one byte arrives only if both fall back
// to the same one.
TEST_F(UdpDefaultPort, TargetWithoutPortGoesToTheDefaultPort) {
    zanvo_channel *listener = zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1");
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(zanvo_assigntarget(sender, "127.0.0.1"), 0);
    ASSERT_EQ(zanvo_send(sender, "d", 1), 0);
    ASSERT_TRUE(wait_readable(listener));
    char buffer[4];
    // The result is the datagram's length, 1 for "d".
    EXPECT_EQ(zanvo_receive(listener, buffer, sizeof buffer, nullptr), 1);
}

} // namespace
} // namespace zanvo::test
