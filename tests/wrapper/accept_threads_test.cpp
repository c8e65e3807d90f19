// Threads over UDP on 127.0.0.1, keeping to the documented threading rules: one thread polls the
// listener, each accepted conn is served by a thread of its own, clients connect and poll without
// pacing (so repeated connect packets reach the listener while the accepted conn is already
// sending on its channel), and a churn thread opens and closes channels and conns. Run under
// ThreadSanitizer it shows that nothing the listener does for a known peer touches what the
// accepted conn's thread uses. Bounded by a count of rounds; every wait has a bound that only a
// fault reaches.
#include "base/hooks.h"
#include "channels/channels.h"
#include "conns/conns.h"
#include "drivers/udp/udp_fixture.h"
#include "support/clock_ahead.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int clients = 4;
constexpr int rounds_per_client = 30;
constexpr int messages_per_round = 3;
// A bound that only a fault reaches: each wait of a round takes milliseconds over loopback.
constexpr auto round_limit = std::chrono::seconds(10);

class AcceptThreads : public UdpTest {
    clock_ahead_scope ahead_;
};

// The accepted conn's thread: sends a greeting at once (while the client's repeated connect
// packets still wait at the listener), echoes the round's messages and pumps until the client has
// acknowledged them all. The conn stays open, so that the client's late connect packets reach a
// known peer. Gives an empty text or what went wrong.
std::string serve(zanvo_conn *conn) {
    const char greeting[] = "hello";
    if (zanvo_send_rdm(conn, greeting, sizeof greeting) != 0)
        return "greeting refused";
    char buffer[256];
    int echoed = 0;
    std::int32_t out = 1;
    auto deadline = clock_type::now() + patience(round_limit);
    while ((echoed < messages_per_round || out != 0) && clock_type::now() < deadline) {
        std::int32_t length = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        if (length < 0)
            return "receive failed";
        if (length > 0) {
            if (zanvo_send_rdm(conn, buffer, length) != 0)
                return "echo refused"; // one message in flight each way: the window never fills
            ++echoed;
        }
        zanvo_conn_stats(conn, nullptr, &out);
    }
    if (echoed != messages_per_round || out != 0)
        return "served " + std::to_string(echoed) + " echoes, " + std::to_string(out) +
               " unacknowledged";
    return "";
}

// One client round: connect without pacing, take the greeting, have each message echoed before
// sending the next. Gives an empty text or what went wrong.
std::string client_round(const std::string &target, int round) {
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    if (!conn)
        return "no client conn";
    std::string problem;
    auto deadline = clock_type::now() + patience(round_limit);
    int state = 0;
    if (zanvo_connect(conn, target.c_str()) != 0)
        problem = "connect failed";
    while (problem.empty() && state == 0 && clock_type::now() < deadline)
        state = zanvo_poll_connect(conn);
    if (problem.empty() && state != 1)
        problem = "not connected";
    char buffer[256];
    int echoed = 0, sent = 0;
    bool greeted = false;
    while (problem.empty() && echoed < messages_per_round && clock_type::now() < deadline) {
        if (greeted && sent == echoed) {
            std::string message = "round " + std::to_string(round) + " #" + std::to_string(sent);
            if (zanvo_send_rdm(conn, message.data(), static_cast<std::int32_t>(message.size())) ==
                0)
                ++sent;
        }
        std::int32_t length = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        if (length < 0) {
            problem = "receive failed";
        } else if (length > 0 && !greeted) {
            greeted = std::string(buffer) == "hello";
            if (!greeted)
                problem = "no greeting first";
        } else if (length > 0) {
            std::string expected = "round " + std::to_string(round) + " #" + std::to_string(echoed);
            if (std::string(buffer, static_cast<std::size_t>(length)) != expected)
                problem = "echo differs";
            ++echoed;
        }
    }
    if (problem.empty() && echoed != messages_per_round)
        problem = std::to_string(echoed) + " of " + std::to_string(messages_per_round) + " echoes";
    zanvo_closeconn(conn);
    return problem.empty() ? "" : "round " + std::to_string(round) + ": " + problem;
}

TEST_F(AcceptThreads, ListenerAnswersRepeatsWhileAcceptedConnsSendOnTheirOwnThreads) {
    const std::string target = loopback(free_port());
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, target.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);

    std::atomic<bool> stop{false};
    std::mutex problems_lock;
    std::vector<std::string> problems;
    auto report = [&](const std::string &problem) {
        if (problem.empty())
            return;
        std::lock_guard hold(problems_lock);
        problems.push_back(problem);
    };
    std::vector<zanvo_conn *> accepted; // the polling thread's until it is joined
    std::vector<std::thread> servers;
    std::thread polling([&] {
        while (!stop) {
            if (zanvo_conn *conn = zanvo_poll_listen(listener)) {
                accepted.push_back(conn);
                if (accepted.size() <= static_cast<std::size_t>(clients * rounds_per_client))
                    servers.emplace_back([conn, &report] { report(serve(conn)); });
            }
        }
    });
    std::vector<std::thread> connecting;
    for (int c = 0; c < clients; ++c) {
        connecting.emplace_back([&, c] {
            // A client stops at its first problem, so that a fault costs one round's bound.
            std::string problem;
            for (int round = 0; round < rounds_per_client && problem.empty(); ++round)
                problem = client_round(target, c * 1000 + round);
            report(problem);
        });
    }
    std::thread churn([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
            zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
            if (channel) {
                zanvo_assigntarget(channel, target.c_str());
                zanvo_send(channel, "x", 1); // no connect packet: consumed, unanswered
                zanvo_closechannel(channel);
            }
            if (conn)
                zanvo_closeconn(conn);
        }
    });

    for (std::thread &t : connecting)
        t.join();
    stop = true;
    churn.join();
    polling.join();
    for (std::thread &t : servers)
        t.join();

    for (const std::string &problem : problems)
        ADD_FAILURE() << problem;
    // One conn per round: every repeated connect packet was a known peer's (a conn beyond these is
    // not served).
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(clients * rounds_per_client));
    for (zanvo_conn *conn : accepted)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(conn_count(), 0);
    EXPECT_EQ(channel_count(), 0);
}

} // namespace
} // namespace zanvo::test
