// Threads over UDP on 127.0.0.1, keeping to the documented threading rules: one thread polls the
// listener, each accepted conn is served by a thread of its own, clients connect and poll without
// pacing (so repeated connect packets reach the listener while the accepted conn is already
// sending on its channel), and a churn thread opens and closes channels and conns. Run under
// ThreadSanitizer it shows that nothing the listener does for a known peer touches what the
// accepted conn's thread uses. Bounded by a few seconds and a count of rounds.
#include "channels/channels.h"
#include "conns/conns.h"
#include "core/hooks.h"
#include "drivers/udp/udp_fixture.h"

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
constexpr int rounds_per_client = 40;
constexpr int messages_per_round = 3;
constexpr auto run_time = std::chrono::seconds(3);

// The library clock moved a resend interval ahead, so that the first packets of a conn go out at
// once rather than a second after the library was loaded.
std::int32_t clock_ahead() {
    return default_time_hook() + 10000;
}

class AcceptThreads : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        time_hook = clock_ahead;
    }
    void TearDown() override {
        time_hook = default_time_hook;
        UdpTest::TearDown();
    }
};

// The accepted conn's thread: sends a greeting at once (while the client's repeated connect
// packets still wait at the listener), then echoes every message until told to stop.
void serve(zanvo_conn *conn, const std::atomic<bool> &stop, std::atomic<int> &failures) {
    const char greeting[] = "hello";
    if (zanvo_send_rdm(conn, greeting, sizeof greeting) != 0)
        ++failures;
    char buffer[256];
    auto deadline = clock_type::now() + run_time + std::chrono::seconds(40);
    while (!stop && clock_type::now() < deadline) {
        std::int32_t length = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        if (length < 0)
            break; // the client closed and the window filled: nothing more to serve
        if (length > 0 && zanvo_send_rdm(conn, buffer, length) != 0)
            ++failures; // one message in flight each way: the window never fills
    }
    zanvo_closeconn(conn);
}

// One client round: connect without pacing, take the greeting, have messages echoed. Gives an
// empty text or what went wrong; a round cut short by the run's end is no failure. Sets complete
// when every echo came back.
std::string client_round(const std::string &target, int round, clock_type::time_point end,
                         bool &complete) {
    zanvo_conn *conn = zanvo_openconn(udp, nullptr);
    if (!conn)
        return "no client conn";
    std::string problem;
    auto connected_by = clock_type::now() + std::chrono::seconds(10);
    int state = 0;
    if (zanvo_connect(conn, target.c_str()) != 0)
        problem = "connect failed";
    while (problem.empty() && state == 0 && clock_type::now() < connected_by)
        state = zanvo_poll_connect(conn);
    if (problem.empty() && state != 1 && clock_type::now() < end)
        problem = "not connected";
    char buffer[256];
    int echoed = 0, sent = 0;
    bool greeted = false;
    auto round_end = clock_type::now() + std::chrono::seconds(10);
    while (problem.empty() && state == 1 && echoed < messages_per_round &&
           clock_type::now() < round_end) {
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
    if (problem.empty() && echoed < messages_per_round && clock_type::now() < end)
        problem = "echoes missing";
    complete = problem.empty() && echoed == messages_per_round;
    zanvo_closeconn(conn);
    return problem;
}

TEST_F(AcceptThreads, ListenerAnswersRepeatsWhileAcceptedConnsSendOnTheirOwnThreads) {
    const std::string target = loopback(free_port());
    zanvo_conn *listener = zanvo_openconn(udp, target.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);

    auto end = clock_type::now() + run_time;
    auto last_chance = end + std::chrono::seconds(30);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, accepted{0}, rounds_complete{0};
    std::vector<std::thread> servers;
    std::thread polling([&] {
        while (!stop) {
            if (zanvo_conn *conn = zanvo_poll_listen(listener)) {
                ++accepted;
                servers.emplace_back(serve, conn, std::cref(stop), std::ref(failures));
            }
        }
    });
    std::mutex problems_lock;
    std::vector<std::string> problems;
    std::vector<std::thread> connecting;
    for (int c = 0; c < clients; ++c) {
        connecting.emplace_back([&, c] {
            // Each client goes on past the run's end until it has one whole round, for slow
            // machines and memcheck, but never past the last chance.
            int mine = 0;
            for (int round = 0;
                 round < rounds_per_client &&
                 (clock_type::now() < end || (mine == 0 && clock_type::now() < last_chance));
                 ++round) {
                bool complete = false;
                std::string problem = client_round(target, c * 1000 + round, end, complete);
                std::lock_guard hold(problems_lock);
                if (!problem.empty())
                    problems.push_back(problem);
                mine += complete;
                rounds_complete += complete;
            }
        });
    }
    std::thread churn([&] {
        for (int i = 0; i < 2000 && clock_type::now() < end; ++i) {
            zanvo_channel *channel = zanvo_openchannel(udp, nullptr);
            zanvo_conn *conn = zanvo_openconn(udp, nullptr);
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
    churn.join();
    stop = true;
    polling.join();
    for (std::thread &t : servers)
        t.join();
    EXPECT_EQ(zanvo_closeconn(listener), 0);

    for (const std::string &problem : problems)
        ADD_FAILURE() << problem;
    EXPECT_EQ(failures, 0);
    EXPECT_GE(rounds_complete, clients);
    EXPECT_GE(accepted, rounds_complete);
    EXPECT_EQ(conn_count(), 0);
    EXPECT_EQ(channel_count(), 0);
}

} // namespace
} // namespace zanvo::test
