// Ten thousand peers on one UDP listener, the listener in this process and the clients in a
// forked one: every peer connects, says hello and gets its answer; the listener pumps every
// accepted conn each tick, as a game server does. Then everything is closed, and the listener's
// process must hold exactly the sockets and heap blocks it held before.
#include "drivers/udp/readiness_snapshot.h"
#include "platform/sockets.h"
#include "support/library_fixture.h"
#include "zanvo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {
namespace {

constexpr std::int32_t udp = 3;
constexpr int peers = 10000;
constexpr int batch = 250;
constexpr auto time_limit = std::chrono::seconds(240);

using clock_type = std::chrono::steady_clock;

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Raises the soft descriptor limit to the hard one; gives the soft limit then in force.
rlim_t raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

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

std::string hello_of(int i) {
    return "hello from " + std::to_string(i);
}

// The clients' process: connects the peers a batch at a time, then sends each hello and waits
// for every answer, pumping until everything it sent is acknowledged. Gives an empty text on
// success, else what went wrong.
std::string run_clients(const std::string &target) {
    if (zanvo_initdriver(udp) != 1)
        return "the UDP driver did not start";
    const auto deadline = clock_type::now() + time_limit;
    std::vector<zanvo_conn *> conns(peers, nullptr);
    for (int first = 0; first < peers; first += batch) {
        int end = std::min(peers, first + batch);
        for (int i = first; i < end; ++i) {
            conns[i] = zanvo_openconn(udp, nullptr);
            if (!conns[i] || zanvo_connect(conns[i], target.c_str()) != 0)
                return "client " + std::to_string(i) + " could not start connecting";
        }
        std::vector<bool> connected(static_cast<std::size_t>(end - first), false);
        int done = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (done < end - first) {
            if (clock_type::now() > deadline)
                return "timed out connecting the batch from " + std::to_string(first);
            for (int i = first; i < end; ++i) {
                if (!connected[i - first] && zanvo_poll_connect(conns[i]) == 1) {
                    connected[i - first] = true;
                    ++done;
                }
            }
            // Each poll without an answer sends the connect packet again: a pause keeps the
            // repeats from flooding the listener.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (int i = 0; i < peers; ++i) {
        std::string hello = hello_of(i);
        if (zanvo_send_rdm(conns[i], hello.data(), static_cast<std::int32_t>(hello.size())) != 0)
            return "client " + std::to_string(i) + " could not send";
    }
    std::vector<bool> answered(peers, false);
    int answers = 0;
    bool settled = false;
    char buffer[128];
    // One reliable call per conn and round; the out counts are looked at once all answers are in.
    while (answers < peers || !settled) {
        if (clock_type::now() > deadline)
            return "timed out with " + std::to_string(answers) + " answers";
        bool all_in = answers == peers;
        settled = all_in;
        for (int i = 0; i < peers; ++i) {
            if (all_in) {
                std::int32_t out = 0;
                zanvo_conn_stats(conns[i], nullptr, &out);
                settled = settled && out == 0;
                continue;
            }
            std::int32_t got = zanvo_receive_rdm(conns[i], buffer, sizeof buffer);
            if (got <= 0)
                continue;
            if (answered[i])
                return "client " + std::to_string(i) + " answered twice";
            if (std::string(buffer, static_cast<std::size_t>(got)) != "answer to " + hello_of(i))
                return "client " + std::to_string(i) + " got a wrong answer";
            answered[i] = true;
            ++answers;
        }
    }
    for (zanvo_conn *conn : conns)
        zanvo_closeconn(conn);
    return "";
}

class ScaleTest : public LibraryTest {};

TEST_F(ScaleTest, TenThousandPeersOnOneListenerAcrossTwoProcesses) {
    const rlim_t needed = peers + 200;
    const rlim_t limit = raise_descriptor_limit();
    if (limit < needed)
        GTEST_SKIP() << "the descriptor limit is " << limit << ", this test needs " << needed;
    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string fault = run_clients(address);
        ssize_t written = write(report[1], fault.data(), fault.size());
        _exit(fault.empty() && written == 0 ? 0 : 1);
    }
    close(report[1]);

    ASSERT_EQ(zanvo_initdriver(udp), 1);
    const std::int64_t blocks_before = mem_test::live_blocks();
    const std::size_t descriptors_before = open_descriptors();
    zanvo_conn *listener = zanvo_openconn(udp, address.c_str());
    ASSERT_NE(listener, nullptr) << address;
    ASSERT_EQ(zanvo_listen(listener), 0);

    std::vector<zanvo_conn *> accepted;
    accepted.reserve(peers);
    std::vector<bool> greeted(peers, false);
    int hellos = 0;
    bool settled = false;
    char buffer[128];
    const auto deadline = clock_type::now() + time_limit;
    int status = 0;
    bool reaped = false;
    auto client_running = [&] {
        reaped = reaped || waitpid(child, &status, WNOHANG) == child;
        return !reaped;
    };
    int ticks = 0;
    while ((accepted.size() < peers || hellos < peers || !settled) &&
           clock_type::now() < deadline) {
        ++ticks;
        // A known peer's repeated connect packet gives no conn: a few hundred tries a tick.
        for (int i = 0; i < 400; ++i) {
            if (zanvo_conn *conn = zanvo_poll_listen(listener))
                accepted.push_back(conn);
        }
        // The server's tick: one reliable call per accepted conn. Once every hello is in, the
        // ticks look at the out counts instead, until every answer is acknowledged.
        bool all_in = hellos == peers;
        settled = all_in;
        for (zanvo_conn *conn : accepted) {
            if (all_in) {
                std::int32_t out = 0;
                zanvo_conn_stats(conn, nullptr, &out);
                settled = settled && out == 0;
                continue;
            }
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            std::string hello(buffer, static_cast<std::size_t>(got));
            int i = std::stoi(hello.substr(hello.rfind(' ') + 1));
            ASSERT_TRUE(i >= 0 && i < peers && hello == hello_of(i)) << hello;
            ASSERT_FALSE(greeted[i]) << "delivered twice: " << hello;
            greeted[i] = true;
            ++hellos;
            std::string answer = "answer to " + hello;
            ASSERT_EQ(zanvo_send_rdm(conn, answer.data(), static_cast<std::int32_t>(answer.size())),
                      0);
        }
        if (ticks % 64 == 0 && !client_running())
            break;
    }
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(peers));
    EXPECT_EQ(hellos, peers);
    EXPECT_TRUE(settled) << "answers left unacknowledged";

    // The clients' verdict.
    std::string fault;
    char text[256];
    ssize_t got = 0;
    while ((got = read(report[0], text, sizeof text)) > 0)
        fault.append(text, static_cast<std::size_t>(got));
    if (!reaped) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "clients: " << fault;

    for (zanvo_conn *conn : accepted)
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
    EXPECT_EQ(open_descriptors(), descriptors_before) << "sockets left open";
    EXPECT_EQ(mem_test::live_blocks(), blocks_before) << "heap blocks left";
    close(report[0]);
}

// Where the system gives no descriptor for the readiness set, every channel asks the system
// itself and conns work as before.
TEST_F(ScaleTest, WithoutAReadinessSetConnsStillWork) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0; // no new descriptor at all
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::int32_t started = zanvo_initdriver(udp);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(started, 1);
    EXPECT_FALSE(snapshot_in_use());

    const int port = free_loopback_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    zanvo_conn *listener = zanvo_openconn(udp, address.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(zanvo_listen(listener), 0);
    zanvo_conn *client = zanvo_openconn(udp, nullptr);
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
