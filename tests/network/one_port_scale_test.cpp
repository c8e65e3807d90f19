// Fifty thousand peers on one one-port listener, the listener in this process and the clients in
// forked ones: every peer connects, says hello and gets its answer, while the listener process
// holds the one socket that carries them all. Then everything is closed, and the listener's
// process must hold exactly the sockets and heap blocks it held before.
//
// The program runs in a network namespace of its own, whose ephemeral port range it widens:
// fifty thousand client sockets on one address do not fit the usual range, and a range this full
// would starve every other program on the machine of ports.
#include "client_processes.h"
#include "support/descriptors.h"
#include "support/library_fixture.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zanvo::test {

namespace {

constexpr int processes = 4;
// Peers a client process has between connect and answer at a time: the four processes together
// keep about a thousand connects and hellos in flight, well within the listener socket's buffer.
constexpr int window = 250;
constexpr int port = 24901;
// The cap on a run whose peers keep making progress, below the ctest timeout.
constexpr auto time_limit = std::chrono::seconds(450);

// The ephemeral ports of the network namespace: the number of them, after widening the range
// where the namespace is the test's own.
int ephemeral_ports() {
    const char *range = "/proc/sys/net/ipv4/ip_local_port_range";
    if (std::getenv("ZANVO_TEST_NETNS"))
        std::ofstream(range) << "1024 65535\n";
    int low = 0, high = -1;
    std::ifstream(range) >> low >> high;
    return high - low + 1;
}

class ScaleTest : public LibraryTest {};

TEST_F(ScaleTest, FiftyThousandPeersOnOneOnePortListener) {
    const int peers = scaled_size(50000, 5000); // fifty thousand in a plain build
    const int ports = ephemeral_ports();
    if (ports < peers + 1000)
        GTEST_SKIP() << "the system gives out " << ports << " ephemeral ports, this test needs "
                     << peers + 1000 << " (in a network namespace of its own it widens the range)";
    const std::int64_t needed = peers / processes + 200;
    const std::int64_t limit = raise_descriptor_limit();
    if (limit < needed)
        GTEST_SKIP() << "the descriptor limit is " << limit << ", this test needs " << needed;
    const std::string address = "127.0.0.1:" + std::to_string(port);

    client_processes clients;
    ASSERT_TRUE(clients.fork_clients(address, peers, processes, window, time_limit));

    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    // The sockets this process holds, less the pipes to its children.
    auto held = [&clients] { return open_descriptors() - clients.descriptors(); };
    const std::int64_t blocks_before = mem_test::live_blocks();
    const std::int64_t descriptors_before = held();
    ASSERT_GE(open_descriptors(), 0) << "no /proc/self/fd to count the sockets with";
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + address).c_str());
    ASSERT_NE(listener, nullptr) << address;
    ASSERT_EQ(zanvo_listen(listener), 0);

    listener_crowd server(listener, peers);
    EXPECT_EQ(serve(server, clients, time_limit), "");
    EXPECT_EQ(server.shortfall(), "");
    EXPECT_EQ(held(), descriptors_before + 1) << "one socket carries every peer";
    EXPECT_EQ(clients.stop(), "");

    // The accepted conns outlive their listener, and its socket lives with them.
    EXPECT_EQ(server.close_listener(), 0);
    EXPECT_EQ(held(), descriptors_before + 1);
    EXPECT_EQ(server.close_accepted(), 0);
    EXPECT_EQ(held(), descriptors_before) << "sockets left open";
    EXPECT_EQ(mem_test::live_blocks(), blocks_before) << "heap blocks left";
}

} // namespace
} // namespace zanvo::test
