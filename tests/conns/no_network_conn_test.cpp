// Conns on the "No network" driver: they open with any binding and stay idle, connect-and-wait
// gives up before any wait, and the stats reach only the counts asked for.
#include "base/hooks.h"
#include "conns/conn_record.h"
#include "conns/conns.h"
#include "support/library_fixture.h"

#include <climits>

namespace zanvo::test {
namespace {

// Raised by each call of counting_clock, so a count still at 0 proves that nothing read the time
// hook.
int clock_readings = 0;
std::int32_t counting_clock() {
    return ++clock_readings;
}

// Counted for the same purpose as the clock: a wait that called its callback even once would leave
// this above 0.
int callback_calls = 0;
std::int32_t ZANVO_CALL counting_callback() {
    return ++callback_calls;
}

class NoNetworkConnTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_NO_NETWORK), 1);
    }
};

TEST_F(NoNetworkConnTest, ConnOpensWithAnyBindingAndStaysIdle) {
    for (const char *binding : {"", "anything at all", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(binding ? binding : "(null)");
        conn_record *conn = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, binding);
        ASSERT_NE(conn, nullptr);
        // The refused calls below must not move the conn out of this state; it is compared again
        // just before the close.
        EXPECT_EQ(conn->state, conn_idle);
        EXPECT_EQ(conn->driver_data, nullptr);
        EXPECT_EQ(zanvo_listen(conn), -1);
        EXPECT_EQ(zanvo_connect(conn, "127.0.0.1:24785"), -1);
        EXPECT_EQ(zanvo_poll_listen(conn), nullptr);
        EXPECT_EQ(zanvo_poll_connect(conn), -1);
        EXPECT_EQ(zanvo_getpeer(conn), nullptr);
        EXPECT_EQ(conn->state, conn_idle);
        EXPECT_EQ(zanvo_closeconn(conn), 0);
        // The conn has already gone, so a second close is turned down with -1 rather than
        // repeated.
        EXPECT_EQ(zanvo_closeconn(conn), -1);
    }
    EXPECT_EQ(conn_count(), 0);
}

TEST_F(NoNetworkConnTest, ConnectAndWaitFailsAtOnce) {
    conn_record *conn = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, "");
    ASSERT_NE(conn, nullptr);
    // Put in after the conn is open, so that clock readings made by the opening itself are not
    // counted. Both counters are globals that outlive a test, hence the resets.
    time_hook = counting_clock;
    clock_readings = 0;
    callback_calls = 0;
    EXPECT_EQ(zanvo_connect_wait_time(conn, "peer", 3), -1);
    EXPECT_EQ(zanvo_connect_wait_cb(conn, "peer", counting_callback), -1);
    EXPECT_EQ(zanvo_connect_wait_cb(conn, "peer", nullptr), -1);
    EXPECT_EQ(zanvo_connect_wait_cb_time(conn, "peer", counting_callback, 3), -1);
    EXPECT_EQ(clock_readings, 0);
    EXPECT_EQ(callback_calls, 0);
    EXPECT_EQ(conn->state, conn_idle);
}

TEST_F(NoNetworkConnTest, StatsWriteZeroOnlyThroughGivenPointers) {
    conn_record *conn = zanvo_openconn(ZANVO_DRIVER_NO_NETWORK, "");
    ASSERT_NE(conn, nullptr);
    for (bool give_in : {false, true}) {
        for (bool give_out : {false, true}) {
            SCOPED_TRACE(std::to_string(give_in) + std::to_string(give_out));
            // Neither start value is 0, so a stray write shows. With give_in false and give_out
            // true, in stays 77 while out goes from INT_MIN to 0.
            std::int32_t in = 77;
            std::int32_t out = INT_MIN;
            EXPECT_EQ(zanvo_conn_stats(conn, give_in ? &in : nullptr, give_out ? &out : nullptr),
                      0);
            EXPECT_EQ(in, give_in ? 0 : 77);
            EXPECT_EQ(out, give_out ? 0 : INT_MIN);
        }
    }
}

} // namespace
} // namespace zanvo::test
