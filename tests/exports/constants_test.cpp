// The named constants of zanvo.h against the values the library works with, so that neither can
// change without the other.
#include "core/registry.h"
#include "core/text.h"
#include "drivers/builtin_drivers.h"
#include "drivers/udp/udp_settings.h"
#include "support/library_fixture.h"
#include "wrapper/transport.h"
#include "wrapper/wire.h"

#include <cstring>

namespace zanvo {
namespace {

static_assert(ZANVO_ADDRESS_SIZE == address_field_size);
static_assert(ZANVO_MAX_MESSAGE == largest_payload);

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

// udp_port is a changeable setting, so this holds only while no earlier test in the same program
// leaves another value in it.
TEST_F(ConstantsTest, DefaultPortIsTheUdpDriversUntilConfigured) {
    EXPECT_EQ(udp_port, ZANVO_DEFAULT_PORT);
}

} // namespace
} // namespace zanvo
