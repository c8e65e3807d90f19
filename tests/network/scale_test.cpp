// Ten thousand peers (fewer in the slow legs) on one UDP listener, the listener in this process and
// the clients in a forked one: every peer connects, says hello and gets its answer; the listener
// pumps every accepted conn each tick, as a game server does. Then everything is closed, and the
// listener's process must hold exactly the sockets and heap blocks it held before.
#include "client_processes.h"
#include "drivers/udp/readiness_snapshot.h"
#include "platform/sockets.h"
#include "support/clock_ahead.h"
#include "support/descriptors.h"
#include "support/library_fixture.h"
#include "support/progress.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zanvo::test {
namespace {

constexpr int window = 250;
// Each side gives up when its peers stop making progress (client_processes::stall); the cap keeps
// a slow run below the test's timeout (tests/network/CMakeLists.txt), so that it ends with its
// shortfall rather than killed. Unloaded, the plain build takes about 1.5 s.
constexpr auto time_limit = std::chrono::seconds(300);

using clock_type = std::chrono::steady_clock;

// A port of 127.0.0.1 that the system just gave out and took back.
int free_loopback_port() {
    using namespace platform;
    socket_handle probe = udp_open();
    if (probe == no_socket)
        return -1;
    int port = udp_bind(probe, {0x7f000001, 0}) ? udp_local_endpoint(probe).port : -1;
    udp_close(probe);
    return port;
}

class ScaleTest : public LibraryTest {};

TEST_F(ScaleTest, TenThousandPeersOnOneListenerAcrossTwoProcesses) {
    const int peers = scaled_size(10000, 2000); // ten thousand in a plain build
    const std::int64_t needed = peers + 200;
    const std::int64_t limit = raise_descriptor_limit();
    if (limit < needed)
        GTEST_SKIP() << "the descriptor limit is " << limit << ", this test needs " << needed;
    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);

    clock_ahead_scope ahead; // in both processes
    client_processes clients;
    ASSERT_TRUE(clients.fork_clients(address, peers, 1, window, time_limit));

    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    const std::int64_t blocks_before = mem_test::live_blocks();
    // The sockets this process holds, less the pipes to its child.
    auto held = [&clients] { return open_descriptors() - clients.descriptors(); };
    const std::int64_t descriptors_before = held();
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    ASSERT_NE(listener, nullptr) << address;
    ASSERT_EQ(zanvo_listen(listener), 0);

    listener_crowd server(listener, peers);
    EXPECT_EQ(serve(server, clients, time_limit), "");
    EXPECT_EQ(server.shortfall(), "");
    EXPECT_EQ(clients.stop(), "");

    EXPECT_EQ(server.close_accepted(), 0);
    EXPECT_EQ(server.close_listener(), 0);
    EXPECT_EQ(held(), descriptors_before) << "sockets left open";
    EXPECT_EQ(mem_test::live_blocks(), blocks_before) << "heap blocks left";
}

// Where the system gives no descriptor for the readiness set, every channel asks the system
// itself and conns work as before.
TEST_F(ScaleTest, WithoutAReadinessSetConnsStillWork) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0; // no new descriptor at all
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::int32_t started = zanvo_initdriver(ZANVO_DRIVER_UDP);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(started, 1);
    EXPECT_FALSE(snapshot_in_use());

    const int port = free_loopback_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(zanvo_connect(client, address.c_str()), 0);
    zanvo_conn *server = nullptr;
    bool connected = false;
    for (int i = 0; i < 2000 && !(server && connected); ++i) {
        if (!server)
            server = zanvo_poll_listen(listener);
        if (!connected)
            connected = zanvo_poll_connect(client) == 1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(server && connected);
    ASSERT_EQ(zanvo_send_rdm(client, "plain", 5), 0);
    char buffer[16];
    std::int32_t got = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (got == 0 && clock_type::now() < deadline) {
        zanvo_conn_stats(client, nullptr, nullptr);
        got = zanvo_receive_rdm(server, buffer, sizeof buffer);
    }
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(got, 0))), "plain");
}

} // namespace
} // namespace zanvo::test
