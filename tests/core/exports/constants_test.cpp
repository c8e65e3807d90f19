// The named constants of zanvo.h against the values the library works with, so that neither can
// change without the other.
#include "base/text.h"
#include "drivers/builtin_drivers.h"
#include "drivers/local_host/local_host.h"
#include "drivers/udp/udp_settings.h"
#include "registry/registry.h"
#include "support/library_fixture.h"
#include "wrapper/liveness.h"
#include "wrapper/transport.h"
#include "wrapper/wire.h"

#include <cstring>
#include <string>

namespace zanvo {
namespace {

static_assert(ZANVO_ADDRESS_SIZE == address_field_size);
static_assert(ZANVO_MAX_MESSAGE == largest_payload);
static_assert(ZANVO_DEFAULT_WINDOW == default_conn_settings.outqueue_size &&
              ZANVO_DEFAULT_WINDOW == default_conn_settings.inqueue_size);
static_assert(ZANVO_DEFAULT_RESEND_RATE == default_conn_settings.resend_rate);
static_assert(ZANVO_LOCAL_HOST_QUEUE == local_host_ring_slots - 1);
static_assert(ZANVO_RECEIVES_PER_CALL == receives_per_call);
static_assert(ZANVO_CONN_LOST_SILENT == conn_lost_silent &&
              ZANVO_CONN_LOST_CLOSED == conn_lost_closed && conn_live == 0);

// The build takes its version from the header: the one number, the text and the project's version
// (handed in by the build) must all agree.
static_assert(ZANVO_VERSION ==
              ZANVO_VERSION_MAJOR * 1000000L + ZANVO_VERSION_MINOR * 1000L + ZANVO_VERSION_PATCH);
static_assert(ZANVO_VERSION_MAJOR == ZANVO_PROJECT_VERSION_MAJOR &&
              ZANVO_VERSION_MINOR == ZANVO_PROJECT_VERSION_MINOR &&
              ZANVO_VERSION_PATCH == ZANVO_PROJECT_VERSION_PATCH);
#if ZANVO_VERSION < 1000 /* usable in the preprocessor, as hosts test it */
#error "ZANVO_VERSION is not a preprocessor number"
#endif

TEST(VersionText, SpellsTheNumbers) {
    std::string text = std::to_string(ZANVO_VERSION_MAJOR) + "." +
                       std::to_string(ZANVO_VERSION_MINOR) + "." +
                       std::to_string(ZANVO_VERSION_PATCH);
    EXPECT_EQ(text, ZANVO_VERSION_STRING);
    EXPECT_EQ(text, ZANVO_PROJECT_VERSION);
}

using ConstantsTest = test::LibraryTest;

TEST_F(ConstantsTest, DriverNumbersNameTheirDrivers) {
    EXPECT_EQ(find_driver(ZANVO_DRIVER_NO_NETWORK), &no_network_driver);
    EXPECT_EQ(find_driver(ZANVO_DRIVER_UDP), &udp_driver);
    EXPECT_EQ(find_driver(ZANVO_DRIVER_LOCAL_HOST), &local_host_driver);
}

TEST_F(ConstantsTest, MessageLimitsAreWhatTheConnsDeliver) {
    EXPECT_EQ(deliverable_size(&udp_driver), ZANVO_MAX_MESSAGE);
    EXPECT_EQ(deliverable_size(&local_host_driver), ZANVO_LOCAL_HOST_MAX_MESSAGE);
}

TEST_F(ConstantsTest, DefaultPortIsTheUdpDriversUntilConfigured) {
    EXPECT_EQ(udp_port, ZANVO_DEFAULT_PORT);
}

TEST_F(ConstantsTest, LocalHostPortHoldsItsQueueAndDropsTheRest) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_channel *port = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "40");
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "41");
    ASSERT_TRUE(port && sender);
    ASSERT_EQ(zanvo_assigntarget(sender, "40"), 0);
    for (int i = 0; i < ZANVO_LOCAL_HOST_QUEUE + 3; ++i)
        ASSERT_EQ(zanvo_send(sender, &i, sizeof i), 0);
    int held = 0;
    int value = -1;
    while (zanvo_receive(port, &value, sizeof value, nullptr) >= 0) {
        EXPECT_EQ(value, held) << "the first ones stay, the later ones are dropped";
        ++held;
    }
    EXPECT_EQ(held, ZANVO_LOCAL_HOST_QUEUE);
}

// A window's worth of messages is taken while nothing is acknowledged, and no more.
TEST_F(ConstantsTest, SendingWindowHoldsTheDefaultWindow) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "50");
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    ASSERT_TRUE(listener && client);
    ASSERT_EQ(zanvo_listen(listener), 0);
    ASSERT_EQ(zanvo_connect(client, "50"), 0);
    zanvo_conn *accepted = zanvo_poll_listen(listener);
    ASSERT_NE(accepted, nullptr);
    ASSERT_EQ(zanvo_poll_connect(client), 1);
    const char message[] = "m";
    for (int i = 0; i < ZANVO_DEFAULT_WINDOW; ++i)
        ASSERT_EQ(zanvo_send_rdm(client, message, sizeof message), 0) << "message " << i;
    EXPECT_EQ(zanvo_send_rdm(client, message, sizeof message), -1);
}

} // namespace
} // namespace zanvo
