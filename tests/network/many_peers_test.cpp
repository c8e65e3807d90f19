// One UDP listener on 127.0.0.1 accepts 1,000 conns of this process. Every conn exchanges a
// message each way with the conn accepted for it; then everything is closed, and the process
// must hold exactly the heap blocks and file descriptors it held before.
#include "support/library_fixture.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

constexpr int clients = 1000;

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Each side of the exchange needs a socket per conn: make sure the limit allows them.
void allow_descriptors(rlim_t wanted) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < wanted && limit.rlim_max >= wanted) {
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, wanted) << "the descriptor limit is too low for this test";
}

// A listener on a free port of 127.0.0.1; the test's own port range, tried in turn.
zanvo_conn *open_listener(std::string &address) {
    for (int port = 41000; port < 41100; ++port) {
        address = "127.0.0.1:" + std::to_string(port);
        if (zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str())) {
            if (zanvo_listen(conn) == 0)
                return conn;
            zanvo_closeconn(conn);
        }
    }
    return nullptr;
}

class ManyPeersTest : public LibraryTest {};

TEST_F(ManyPeersTest, ThousandClientsConnectExchangeAndLeaveNothing) {
    allow_descriptors(3 * clients + 100);
    ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    const std::int64_t blocks_before = mem_test::live_blocks();
    const std::size_t descriptors_before = open_descriptors();

    std::string listen_address;
    zanvo_conn *listener = open_listener(listen_address);
    ASSERT_NE(listener, nullptr);

    std::vector<zanvo_conn *> client(clients, nullptr);
    std::vector<bool> connected(clients, false);
    std::vector<zanvo_conn *> accepted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };

    // Connect in batches, so that the listener's socket buffer holds a batch's connect packets;
    // any that are dropped are sent again by the next poll_connect.
    int connected_count = 0;
    for (int first = 0; first < clients; first += 50) {
        int end = std::min(clients, first + 50);
        for (int i = first; i < end; ++i) {
            client[i] = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
            ASSERT_NE(client[i], nullptr) << "client " << i;
            ASSERT_EQ(zanvo_connect(client[i], listen_address.c_str()), 0);
        }
        while (connected_count < end && in_time()) {
            while (zanvo_conn *conn = zanvo_poll_listen(listener))
                accepted.push_back(conn);
            for (int i = first; i < end; ++i) {
                if (!connected[i] && zanvo_poll_connect(client[i]) == 1) {
                    connected[i] = true;
                    ++connected_count;
                }
            }
        }
        ASSERT_EQ(connected_count, end) << "handshakes still open when the time ran out";
    }
    while (zanvo_poll_listen(listener)) // repeated connect packets: answered, no new conns
        FAIL() << "a second conn for a known client";
    ASSERT_EQ(accepted.size(), static_cast<std::size_t>(clients));

    // Each client says who it is; the accepted conn answers with the client's number.
    for (int i = 0; i < clients; ++i) {
        std::string hello = "client " + std::to_string(i);
        ASSERT_EQ(zanvo_send_rdm(client[i], hello.data(), static_cast<std::int32_t>(hello.size())),
                  0);
    }
    std::map<std::string, int> hellos;
    std::vector<bool> answered(clients, false);
    std::vector<std::string> replies(clients);
    int replies_in = 0;
    char buffer[256];
    while (replies_in < clients && in_time()) {
        for (zanvo_conn *conn : accepted) {
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            std::string hello(buffer, static_cast<std::size_t>(got));
            ASSERT_EQ(hellos.count(hello), 0u) << "delivered twice: " << hello;
            hellos[hello] = 1;
            std::string reply = "reply to " + hello;
            ASSERT_EQ(zanvo_send_rdm(conn, reply.data(), static_cast<std::int32_t>(reply.size())),
                      0);
        }
        for (int i = 0; i < clients; ++i) {
            std::int32_t got = zanvo_receive_rdm(client[i], buffer, sizeof buffer);
            if (got <= 0)
                continue;
            ASSERT_FALSE(answered[i]) << "client " << i << " answered twice";
            answered[i] = true;
            replies[i].assign(buffer, static_cast<std::size_t>(got));
            ++replies_in;
        }
    }
    ASSERT_EQ(replies_in, clients) << "exchanges still open when the time ran out";
    for (int i = 0; i < clients; ++i)
        EXPECT_EQ(replies[i], "reply to client " + std::to_string(i));

    for (zanvo_conn *conn : client)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    for (zanvo_conn *conn : accepted)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(mem_test::live_blocks(), blocks_before);
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

} // namespace
} // namespace zanvo::test
