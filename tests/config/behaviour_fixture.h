// Scaffolding for showing settings through behaviour: a clock the test sets, conns connected over
// a driver, and counts read off them.
#pragma once

#include "config_fixture.h"

#include "base/hooks.h"

#include <chrono>
#include <string>
#include <thread>

namespace zanvo::test {

inline std::int32_t clock_now = 0;
inline std::int32_t test_clock() {
    return clock_now;
}

class ConfigBehaviour : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // Nothing leaves a conn before the clock passes the resend rate: queued packets wait.
        clock_now = 0;
        time_hook = test_clock;
    }

    struct conn_pair {
        int driver = 0;
        zanvo_conn *client = nullptr;
        zanvo_conn *server = nullptr; // accepted by the listener
    };

    // A listener bound at listen_at, and a client bound at client_at connected to it at target.
    conn_pair connect_pair(int driver, const std::string &listen_at, const char *client_at,
                           const std::string &target) {
        conn_pair pair;
        pair.driver = driver;
        zanvo_conn *listener = zanvo_openconn(driver, listen_at.c_str());
        EXPECT_NE(listener, nullptr) << listen_at;
        if (!listener || zanvo_listen(listener) != 0)
            return pair;
        pair.client = zanvo_openconn(driver, client_at);
        EXPECT_NE(pair.client, nullptr);
        if (!pair.client || zanvo_connect(pair.client, target.c_str()) != 0)
            return pair;
        bool connected = false;
        for (int i = 0; i < 1000 && !(connected && pair.server); ++i) {
            if (!pair.server)
                pair.server = zanvo_poll_listen(listener);
            if (!connected)
                connected = zanvo_poll_connect(pair.client) == 1;
            let_datagrams_travel(driver);
        }
        EXPECT_TRUE(connected && pair.server) << "no connection to " << target;
        return pair;
    }

    conn_pair local_pair(int port) {
        return connect_pair(ZANVO_DRIVER_LOCAL_HOST, std::to_string(port), nullptr,
                            std::to_string(port));
    }

    // Messages the conn takes before its sending window is full (nothing is acknowledged).
    static int sendable(zanvo_conn *conn) {
        int taken = 0;
        while (taken < 100 && zanvo_send_rdm(conn, "m", 1) == 0)
            ++taken;
        return taken;
    }

    static std::int32_t held(zanvo_conn *conn) {
        std::int32_t in = -1;
        EXPECT_EQ(zanvo_conn_stats(conn, &in, nullptr), 0);
        return in;
    }

    // Local Host hands a datagram over within the send; sockets take a moment.
    static void let_datagrams_travel(int driver) {
        if (driver != ZANVO_DRIVER_LOCAL_HOST)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Pumps the receiving conn until a message is waiting, for at most tries rounds.
    static bool arrives(int driver, zanvo_conn *conn, int tries) {
        for (int i = 0; i < tries; ++i) {
            if (zanvo_query_rdm(conn) > 0)
                return true;
            let_datagrams_travel(driver);
        }
        return false;
    }

    // A message queued on the client leaves only once the clock is past the resend rate.
    static void expect_first_send_after(const conn_pair &pair, std::int32_t rate) {
        clock_now = rate;
        ASSERT_EQ(zanvo_send_rdm(pair.client, "hello", 5), 0);
        EXPECT_FALSE(arrives(pair.driver, pair.server, 50)) << "not due at exactly the rate";
        clock_now = rate + 1;
        EXPECT_EQ(held(pair.client), 0); // pumps: now due
        EXPECT_TRUE(arrives(pair.driver, pair.server, 2000)) << "due once past the rate";
    }
};

} // namespace zanvo::test
