// Conns of one one-port listener used from different threads, one conn per thread, while the
// listener goes on accepting and conns of it close: every message arrives once, in order.
#include "one_port_fixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

constexpr int pairs = 3;
constexpr int per_pair = 300;
// Messages a side may send ahead of what its peer has delivered: the receiving window (16) never
// overflows, so only a datagram lost on the way waits for a resend.
constexpr int ahead = 8;

// One end of a pair: sends per_pair messages of direction out and takes per_pair of direction in,
// in order. taken[out] counts what this end delivered, taken[in] what its peer did; settled[out]
// is set once this end has done both and has nothing unacknowledged. An end goes on pumping until
// both ends are settled, so that a resend of the peer's (whose acknowledgement was lost) is still
// answered. Gives an empty text, or what went wrong.
std::string run_end(zanvo_conn *conn, int out, std::atomic<int> *taken,
                    std::atomic<bool> *settled) {
    std::vector<unsigned char> message(largest_message), expected(largest_message),
        received(largest_message + 1);
    int sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled[0] || !settled[1]) {
        if (std::chrono::steady_clock::now() > deadline)
            return "timed out: sent " + std::to_string(sent) + ", taken " +
                   std::to_string(taken[out]) + (settled[out] ? ", settled" : "");
        if (sent < per_pair && sent - taken[1 - out] < ahead) {
            fill_message(sent + 1, out, message.data());
            if (zanvo_send_rdm(conn, message.data(), message_length(sent + 1)) == 0)
                ++sent;
        }
        int length = zanvo_receive_rdm(conn, received.data(), static_cast<int>(received.size()));
        if (length < 0)
            return "receive_rdm gave -1";
        if (length > 0) {
            int number = taken[out] + 1;
            if (number > per_pair)
                return "a message beyond the last one arrived";
            fill_message(number, 1 - out, expected.data());
            if (length != message_length(number) ||
                std::memcmp(received.data(), expected.data(), static_cast<std::size_t>(length)) !=
                    0)
                return "message " + std::to_string(number) + " differs";
            ++taken[out];
        }
        std::int32_t unacknowledged = 0;
        zanvo_conn_stats(conn, nullptr, &unacknowledged);
        if (sent == per_pair && taken[out] == per_pair && unacknowledged == 0)
            settled[out] = true;
    }
    return "";
}

using OnePortThreads = OnePortTest;

TEST_F(OnePortThreads, ConnsOfOneListenerOnManyThreads) {
    std::vector<zanvo_conn *> clients(pairs), accepted(pairs);
    for (int i = 0; i < pairs; ++i) {
        clients[i] = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        ASSERT_NE(clients[i], nullptr);
        ASSERT_EQ(zanvo_connect(clients[i], loopback(port_).c_str()), 0);
        accepted[i] = accept_client(listener_, clients[i]);
        ASSERT_NE(accepted[i], nullptr);
    }
    // One more accepted conn that closes while the others work: it leaves the shared socket
    // under their receives.
    raw_peer leaving(port_);
    zanvo_conn *closing = accept_raw(leaving, 1);
    ASSERT_NE(closing, nullptr);

    std::vector<std::string> faults(2 * pairs);
    std::vector<std::thread> threads;
    std::atomic<int> taken[pairs][2] = {};
    std::atomic<bool> settled[pairs][2] = {};
    for (int i = 0; i < pairs; ++i) {
        threads.emplace_back(
            [&, i] { faults[2 * i] = run_end(clients[i], 0, taken[i], settled[i]); });
        threads.emplace_back(
            [&, i] { faults[2 * i + 1] = run_end(accepted[i], 1, taken[i], settled[i]); });
    }
    // Meanwhile the listener accepts peers (each one joins the socket's sorting table) and its
    // peers' datagrams arrive, some for the conn that closes.
    std::vector<std::unique_ptr<raw_peer>> late;
    for (int i = 0; i < 20; ++i) {
        late.push_back(std::make_unique<raw_peer>(port_));
        EXPECT_NE(accept_raw(*late.back(), 1), nullptr);
        leaving.send_data(1, "for the closing conn");
        if (i == 10) {
            EXPECT_EQ(zanvo_closeconn(closing), 0);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &fault : faults)
        EXPECT_EQ(fault, "");
}

} // namespace
} // namespace zanvo::test
