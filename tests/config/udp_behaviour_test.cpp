// Settings shown through what the UDP driver and its conns do on 127.0.0.1:
// detection, the default port, address reuse, and the "internet" conn keys over
// those of "conns".
#include "behaviour_fixture.h"

#include "drivers/udp/udp_fixture.h"

#include <vector>

namespace zanvo::test {
namespace {

class UdpConfigBehaviour : public ConfigBehaviour {
  protected:
    // Both ends get an explicit port, so the configured default port plays no part in tests that
    // use this pair.
    conn_pair udp_pair() {
        int listen_port = free_port();
        int client_port = free_port();
        return connect_pair(ZANVO_DRIVER_UDP, loopback(listen_port), loopback(client_port).c_str(),
                            loopback(listen_port));
    }
};

struct disable_case {
    const char *content;
    std::int32_t initialised; // zanvo_initdriver(ZANVO_DRIVER_UDP)
};

// With both sections present, the value in winsock_win decides, whichever way internet is set.
// Each row ends by setting disable itself, so nothing is left over from the row before and no
// restore is needed.
TEST_F(UdpConfigBehaviour, UdpDisableStopsDetection) {
    const std::vector<disable_case> cases = {
        {"[internet]\ndisable=1\n", 0},
        {"[internet]\ndisable=0\n[winsock_win]\ndisable=y\n", 0},
        {"[internet]\ndisable=1\n[winsock_win]\ndisable=0\n", 1},
        {"[internet]\ndisable=no\n", 1},
    };
    for (const disable_case &c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(read_text(c.content), 0);
        EXPECT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), c.initialised);
        // disable acts when the driver is detected, so the library is restarted to have the next
        // row's value tested by a fresh detection.
        ASSERT_EQ(zanvo_shutdown(), 0);
        ASSERT_EQ(zanvo_init(), 0);
    }
}

// The oneport switch of "internet" makes a listener of a plain binding answer from its own port:
// the client's peer is the listener's address, not a fresh port.
TEST_F(UdpConfigBehaviour, OneportMakesEveryListenerOnePort) {
    // The driver is already up when the files are read, so oneport has to take effect on listeners
    // opened later, not at detection.
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    const struct {
        const char *content;
        bool one_port;
    } cases[] = {
        {"[internet]\noneport=yes\n", true},
        {"[internet]\noneport=1\n[winsock_win]\noneport=0\n", true},
        {"[internet]\noneport=no\n", false},
        {"[conns]\noneport=1\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        // Starting from the built-in oneport makes the last row show that conns ignores the key,
        // whatever an earlier row had set. Unlike disable, oneport is not overridden by
        // winsock_win.
        restore_settings();
        ASSERT_EQ(read_text(c.content), 0);
        int listen_port = free_port();
        conn_pair pair =
            connect_pair(ZANVO_DRIVER_UDP, loopback(listen_port), nullptr, loopback(listen_port));
        ASSERT_TRUE(pair.client && pair.server);
        EXPECT_EQ(zanvo_getpeer(pair.client) == loopback(listen_port), c.one_port);
    }
}

// The expected sizes are the configured ones rounded up to a power of two: 3 gives 4, 5 and 6 give
// 8. In the second row UDP takes the 6 of internet while Local Host keeps the 3 of conns.
struct override_case {
    const char *content;
    int udp_size;
    int local_size;
};

TEST_F(UdpConfigBehaviour, PerDriverSectionsOverrideConnsForTheirConnsOnly) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST), 1);
    const std::vector<override_case> cases = {
        {"[conns]\nconn_outqueue_size=3\n", 4, 4},
        {"[conns]\nconn_outqueue_size=3\n[internet]\nconn_outqueue_size=6\n", 8, 4},
        {"[conns]\nconn_outqueue_size=2\n[internet]\nconn_outqueue_size=6\n"
         "[localhost]\nconn_outqueue_size=5\n",
         8, 8},
    };
    int port = 5100;
    for (const override_case &c : cases) {
        SCOPED_TRACE(c.content);
        restore_settings();
        ASSERT_EQ(read_text(c.content), 0);
        conn_pair udp = udp_pair();
        conn_pair local = local_pair(port++);
        ASSERT_TRUE(udp.server && local.server);
        EXPECT_EQ(sendable(udp.client), c.udp_size);
        EXPECT_EQ(sendable(local.client), c.local_size);
        // The conns are closed before the next row's restore_settings frees the settings records,
        // since closing may still consult the driver's sizes.
        for (zanvo_conn *conn : {udp.client, udp.server, local.client, local.server})
            zanvo_closeconn(conn);
    }
}

// The built-in rate is 1000, so 400, 700 and 1000 tell apart the internet value, the conns value
// and no setting at all.
TEST_F(UdpConfigBehaviour, ResendRateOfInternetOverThatOfConns) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    ASSERT_EQ(read_text("[conns]\nconn_resend_rate=700\n[internet]\nconn_resend_rate=400\n"), 0);
    conn_pair pair = udp_pair();
    ASSERT_TRUE(pair.server);
    expect_first_send_after(pair, 400);
}

TEST_F(UdpConfigBehaviour, PortIsTheDefaultOfUdpBindingsAndTargets) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    int port = free_port();
    ASSERT_GT(port, 0);
    ASSERT_EQ(read_text("[internet]\nport=" + std::to_string(port) + "\n"), 0);
    zanvo_channel *bound = zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(std::string(zanvo_getlocaladdress(bound)), loopback(port));
    // Port 0 also means the configured port here, not one picked by the system, so this open meets
    // the port already bound.
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1:0"), nullptr)
        << "the same port, no reuse";

    // The sender needs a port of its own, as a bare address would ask for the port that bound
    // holds.
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_UDP, loopback(free_port()).c_str());
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(zanvo_assigntarget(sender, "127.0.0.1"), 0);
    ASSERT_EQ(zanvo_send(sender, "d", 1), 0);
    ASSERT_TRUE(wait_readable(bound)) << "a target without a port goes to the configured one";
}

// Without forceport a second channel on the port is refused, as the test above shows. Here the
// first two stay open, so the third, with its leading '-', meets a port in use and fails despite
// the setting.
TEST_F(UdpConfigBehaviour, ForceportLetsTwoChannelsShareThePort) {
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    int port = free_port();
    ASSERT_GT(port, 0);
    ASSERT_EQ(read_text("[internet]\nforceport=1\nport=" + std::to_string(port) + "\n"), 0);
    EXPECT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1"), nullptr);
    EXPECT_NE(zanvo_openchannel(ZANVO_DRIVER_UDP, "127.0.0.1"), nullptr);
    EXPECT_EQ(zanvo_openchannel(ZANVO_DRIVER_UDP, "-127.0.0.1"), nullptr) << "'-' turns reuse off";
}

} // namespace
} // namespace zanvo::test
