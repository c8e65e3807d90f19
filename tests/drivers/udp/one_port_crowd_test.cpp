// A crowd of peers on one one-port listener, the peers in the listener's own process: every peer
// connects, says hello and gets its answer, and every accepted conn rides on the listener's one
// socket. Then everything is closed, and the process holds the sockets and heap blocks it held
// before. The scale test of tests/network runs fifty thousand peers in forked processes; this one
// runs where there is no fork, the Windows build under Wine among them, at a scale both allow.
#include "support/crowd.h"
#include "support/descriptors.h"
#include "support/progress.h"
#include "udp_fixture.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zanvo::test {
namespace {

constexpr int window = 250;

using OnePortCrowd = UdpTest;

TEST_F(OnePortCrowd, EveryPeerIsServedOverTheListenersOneSocket) {
    const int peers = scaled_size(2000, 250);            // 2,000 in a plain build
    const std::int64_t limit = raise_descriptor_limit(); // -1 where there is none
    if (limit >= 0 && limit < peers + 200)
        GTEST_SKIP() << "the descriptor limit is " << limit << ", this test needs " << peers + 200;
    const std::int64_t blocks_before = mem_test::live_blocks();
    const std::int64_t descriptors_before = open_descriptors(); // -1 where they are not counted
    zanvo_conn *listener = nullptr;
    std::string address;
    for (int attempt = 0; attempt < 20 && !listener; ++attempt) {
        address = loopback(free_port());
        listener = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + address).c_str());
    }
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);

    listener_crowd server(listener, peers);
    client_crowd clients(address, 0, peers, window);
    progress_deadline deadline(std::chrono::seconds(20), std::chrono::seconds(500));
    while (!(server.finished() && clients.finished()) &&
           deadline.running(server.progress() + clients.progress()) && server.step() &&
           clients.step()) {
    }
    EXPECT_EQ(deadline.why(), "");
    EXPECT_EQ(server.shortfall(), "");
    EXPECT_EQ(clients.shortfall(), "");
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before + 1 + peers)
            << "one socket a client, one for the listener and everything it accepted";
    }

    // The accepted conns outlive their listener, and its socket lives with them.
    EXPECT_EQ(server.close_listener(), 0);
    EXPECT_EQ(clients.close(), 0);
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before + 1);
    }
    EXPECT_EQ(server.close_accepted(), 0);
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before) << "sockets left open";
    }
    EXPECT_EQ(mem_test::live_blocks(), blocks_before) << "heap blocks left";
}

} // namespace
} // namespace zanvo::test
