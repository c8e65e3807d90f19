// A game's frame loop pumps every conn each frame, the listener and the connecting client
// included, and polls the handshake beside it. Pumping a conn that is not connected leaves its
// datagrams to poll_listen and poll_connect, so such a loop connects at once.
#include "drivers/udp/udp_fixture.h"
#include "support/library_fixture.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

constexpr int frame_limit = 200;

class FrameLoop : public LibraryTest, public ::testing::WithParamInterface<std::int32_t> {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(GetParam()), 1);
    }
    std::string listen_binding() {
        return GetParam() == ZANVO_DRIVER_LOCAL_HOST ? std::string("5000") : loopback(free_port());
    }
};

// Every reliable call on a conn pumps it.
void pump_all(const std::vector<zanvo_conn *> &conns) {
    char buffer[64];
    for (zanvo_conn *conn : conns) {
        std::int32_t in = 0, out = 0;
        EXPECT_EQ(zanvo_conn_stats(conn, &in, &out), 0);
        EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 0);
        EXPECT_EQ(zanvo_query_rdm(conn), 0);
    }
}

TEST_P(FrameLoop, PumpingEveryConnEachFrameConnectsAtOnce) {
    const std::string binding = listen_binding();
    zanvo_conn *listener = zanvo_openconn(GetParam(), binding.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(GetParam(), nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zanvo_connect(client, binding.c_str()), 0);

    zanvo_conn *accepted = nullptr;
    bool connected = false;
    int frames = 0;
    for (; frames < frame_limit && !(accepted && connected); ++frames) {
        std::vector<zanvo_conn *> all{listener, client};
        if (accepted)
            all.push_back(accepted);
        pump_all(all);
        if (!accepted)
            accepted = zanvo_poll_listen(listener);
        if (!connected)
            connected = zanvo_poll_connect(client) == 1;
        if (!accepted || !connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(accepted && connected) << "still not connected after " << frames << " frames";
    // One frame sends the connect packet and the next takes the reply; the system's delivery may
    // add a few.
    EXPECT_LE(frames, 10);

    // The same loop carries a message each way; the library holds reliable traffic until its
    // clock has passed one resend interval, a second from the start.
    ASSERT_EQ(zanvo_send_rdm(client, "ping", 4), 0);
    ASSERT_EQ(zanvo_send_rdm(accepted, "pong", 4), 0);
    std::string at_server, at_client;
    char buffer[64];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           (at_server.empty() || at_client.empty())) {
        for (zanvo_conn *conn : {listener, client, accepted}) {
            std::int32_t in = 0;
            zanvo_conn_stats(conn, &in, nullptr);
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got > 0)
                (conn == client ? at_client : at_server)
                    .assign(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(zanvo_poll_listen(listener), nullptr) << "a second conn for the same client";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(at_server, "ping");
    EXPECT_EQ(at_client, "pong");
}

INSTANTIATE_TEST_SUITE_P(Drivers, FrameLoop,
                         ::testing::Values(ZANVO_DRIVER_LOCAL_HOST, ZANVO_DRIVER_UDP),
                         [](const ::testing::TestParamInfo<std::int32_t> &driver) {
                             return driver.param == ZANVO_DRIVER_LOCAL_HOST
                                        ? std::string("LocalHost")
                                        : std::string("Udp");
                         });

} // namespace
} // namespace zanvo::test
