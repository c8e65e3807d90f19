// Channels and conns open only on drivers that zanvo_initdriver initialised since the last
// zanvo_init, on every system: sockets need no start-up on POSIX, so without this rule UDP would
// work there uninitialised and fail on Windows.
#include "support/library_fixture.h"

namespace zanvo {
namespace {

using DriverNotInitialisedTest = test::LibraryTest;

struct opening {
    const char *driver_name;
    std::int32_t driver;
    const char *binding;
};

const opening openings[] = {
    {"No network", ZANVO_DRIVER_NO_NETWORK, nullptr},
    {"UDP", ZANVO_DRIVER_UDP, nullptr}, // a port the system picks: no fixed port is bound
    {"Local Host", ZANVO_DRIVER_LOCAL_HOST, "61"},
};

// Opens what `o` names as a channel and as a conn; both or neither.
void expect_opens(const opening &o, bool opens) {
    SCOPED_TRACE(o.driver_name);
    zanvo_channel *channel = zanvo_openchannel(o.driver, o.binding);
    zanvo_conn *conn = zanvo_openconn(o.driver, o.binding);
    EXPECT_EQ(channel != nullptr, opens) << "channel";
    EXPECT_EQ(conn != nullptr, opens) << "conn";
    EXPECT_EQ(zanvo_closechannel(channel), opens ? 0 : 1);
    EXPECT_EQ(zanvo_closeconn(conn), opens ? 0 : -1);
}

TEST_F(DriverNotInitialisedTest, NothingOpensUntilTheDriverIsInitialised) {
    for (const opening &o : openings)
        expect_opens(o, false);
    for (const opening &o : openings) {
        ASSERT_EQ(zanvo_initdriver(o.driver), 1) << o.driver_name;
        expect_opens(o, true);
    }
}

// A driver initialised before a shutdown is not initialised by the next zanvo_init.
TEST_F(DriverNotInitialisedTest, AShutdownEndsEveryDriversInitialisation) {
    for (const opening &o : openings)
        ASSERT_EQ(zanvo_initdriver(o.driver), 1) << o.driver_name;
    ASSERT_EQ(zanvo_shutdown(), 0);
    ASSERT_EQ(zanvo_init(), 0);
    for (const opening &o : openings)
        expect_opens(o, false);
}

// Only the driver initialised opens: initialising one says nothing of another.
TEST_F(DriverNotInitialisedTest, EachDriverIsInitialisedOnItsOwn) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    expect_opens(openings[2], true);
    for (const opening &o : {openings[0], openings[1]})
        expect_opens(o, false);
}

} // namespace
} // namespace zanvo
