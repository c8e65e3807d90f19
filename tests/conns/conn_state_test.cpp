// The conn state machine against the scripted driver: which calls reach the driver, what each
// answer does to the state, and how records come and go.
#include "conn_fixture.h"

#include "conns/conns.h"

#include <climits>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

using ConnStateTest = ScriptedConnTest;
using calls = std::vector<std::string>;

// Opening alone fills the driver fields but shows no peer. driver_data stays null because the
// scripted driver sets none here.
TEST_F(ConnStateTest, OpenGivesAnIdleConnOnTheRegisteredDriver) {
    conn_record *conn = zanvo_openconn(number, "bind");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->state, conn_idle);
    EXPECT_EQ(conn->driver_id, number);
    EXPECT_EQ(conn->driver, &driver_);
    EXPECT_EQ(conn->driver_data, nullptr);
    EXPECT_EQ(zanvo_getpeer(conn), nullptr);

    conn_record *unbound = zanvo_openconn(number, nullptr);
    ASSERT_NE(unbound, nullptr);
    // A null bind target is no error to the core: it reaches the driver as null, which the log
    // shows as "(null)".
    EXPECT_EQ(script.calls, (calls{"openconn bind", "openconn (null)"}));
    EXPECT_EQ(conn_count(), 2);
}

// The lookup must fail before a record is kept or a slot is called, so both the log and the conn
// count stay empty.
TEST_F(ConnStateTest, OpenOnAnUnregisteredNumberReachesNoDriver) {
    // The registry compares whole numbers: 52 is not 20 although sets would take it modulo 32.
    for (std::int32_t unregistered : {0, 15, 21, 52, -1, INT_MIN}) {
        SCOPED_TRACE(unregistered);
        EXPECT_EQ(zanvo_openconn(unregistered, "bind"), nullptr);
    }
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(conn_count(), 0);
}

TEST_F(ConnStateTest, OpenRefusedByTheDriverLeavesNothingBehind) {
    // A nonzero answer from openconn is a refusal; the caller sees only a null handle, not the 3.
    script.openconn_result = 3;
    EXPECT_EQ(zanvo_openconn(number, "bind"), nullptr);
    EXPECT_EQ(script.calls, (calls{"openconn bind"})); // refused, so never closed
    EXPECT_EQ(conn_count(), 0);

    script.openconn_result = 0;
    EXPECT_NE(zanvo_openconn(number, "bind"), nullptr);
    // One conn, not two: the record of the refused attempt is gone, and the refusal does not spoil
    // the next open.
    EXPECT_EQ(conn_count(), 1);
}

// Every state-dependent call in every state: the result, whether the driver was asked, and the
// state afterwards. The driver accepts everything and polls report "nothing yet".
TEST_F(ConnStateTest, EachCallReachesTheDriverOnlyInItsState) {
    // One call made in one starting state. For poll_listen, which returns a handle, result is 0
    // for null and 1 for a conn.
    struct row {
        const char *call;
        std::int32_t state;
        std::int32_t result;
        bool reaches_driver;
        std::int32_t state_after;
    };
    // Out of state, listen and connect give -1 and poll_listen gives null. poll_connect differs:
    // it gives -1 when idle or listening, but 1 when already connected, so a repeated poll after
    // success still reads as success.
    const row rows[] = {
        {"listen", conn_idle, 0, true, conn_listening},
        {"listen", conn_listening, -1, false, conn_listening},
        {"listen", conn_connecting, -1, false, conn_connecting},
        {"listen", conn_connected, -1, false, conn_connected},
        {"connect", conn_idle, 0, true, conn_connecting},
        {"connect", conn_listening, -1, false, conn_listening},
        {"connect", conn_connecting, -1, false, conn_connecting},
        {"connect", conn_connected, -1, false, conn_connected},
        {"poll_listen", conn_idle, 0, false, conn_idle},
        {"poll_listen", conn_listening, 0, true, conn_listening},
        {"poll_listen", conn_connecting, 0, false, conn_connecting},
        {"poll_listen", conn_connected, 0, false, conn_connected},
        {"poll_connect", conn_idle, -1, false, conn_idle},
        {"poll_connect", conn_listening, -1, false, conn_listening},
        {"poll_connect", conn_connecting, 0, true, conn_connecting},
        {"poll_connect", conn_connected, 1, false, conn_connected},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + " in state " + std::to_string(r.state));
        // conn_in clears the log after bringing the conn to its state, so the count below sees
        // only the call under test, not the listen or connect that led there.
        conn_record *conn = conn_in(r.state);
        ASSERT_NE(conn, nullptr);
        const std::string call = r.call;
        std::int32_t result = 0;
        if (call == "listen")
            result = zanvo_listen(conn);
        else if (call == "connect")
            result = zanvo_connect(conn, "peer");
        else if (call == "poll_listen")
            result = zanvo_poll_listen(conn) == nullptr ? 0 : 1;
        else
            result = zanvo_poll_connect(conn);
        EXPECT_EQ(result, r.result);
        // Log lines are the slot name, a space and the arguments; the space ends the search text
        // at the slot name.
        EXPECT_EQ(script.count(call + " "), r.reaches_driver ? 1 : 0);
        EXPECT_EQ(conn->state, r.state_after);
        EXPECT_EQ(zanvo_closeconn(conn), 0);
    }
}

// The record holds its peer text from the open onwards, so zanvo_getpeer has to decide by the
// state, not by whether the text is there.
TEST_F(ConnStateTest, PeerIsShownOnlyWhileConnected) {
    for (std::int32_t state : {conn_idle, conn_listening, conn_connecting}) {
        conn_record *conn = conn_in(state);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(zanvo_getpeer(conn), nullptr) << "state " << state;
    }
    conn_record *connected = conn_in(conn_connected);
    ASSERT_NE(connected, nullptr);
    // The same address, not just equal text: the caller gets a pointer into the record itself,
    // which is of no use once the conn is closed.
    EXPECT_EQ(zanvo_getpeer(connected), connected->peer_address);
    // The three conns of the loop are still open as k1 to k3, which makes this one k4.
    EXPECT_STREQ(zanvo_getpeer(connected), "k4");
    EXPECT_TRUE(script.calls.empty());
}

// Only the sign of the driver's answer counts. Zero keeps the conn connecting, a positive answer
// such as 7 becomes 1 and connects it, and a negative one such as INT_MIN becomes -1 and makes it
// idle.
TEST_F(ConnStateTest, PollConnectMapsTheDriversAnswer) {
    struct row {
        std::int32_t driver_answer;
        std::int32_t result;
        std::int32_t state_after;
    };
    const row rows[] = {
        {0, 0, conn_connecting}, {1, 1, conn_connected},   {7, 1, conn_connected},
        {-1, -1, conn_idle},     {INT_MIN, -1, conn_idle}, {INT_MAX, 1, conn_connected},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.driver_answer);
        conn_record *conn = conn_in(conn_connecting);
        ASSERT_NE(conn, nullptr);
        script.poll_connect_results = {r.driver_answer};
        EXPECT_EQ(zanvo_poll_connect(conn), r.result);
        EXPECT_EQ(conn->state, r.state_after);
        EXPECT_EQ(script.count("poll_connect "), 1);
        zanvo_closeconn(conn);
    }
}

TEST_F(ConnStateTest, FailedConnectGoesBackToIdleAndConnectsAnew) {
    conn_record *conn = zanvo_openconn(number, "bind");
    ASSERT_NE(conn, nullptr);
    // Four answers serve six polls. The first attempt uses 0 and -1, the second 0 and 1; the poll
    // after the failure and the one after the success are answered from the state and use none. A
    // poll wrongly passed on would shift the later answers.
    script.poll_connect_results = {0, -1, 0, 1};
    ASSERT_EQ(zanvo_connect(conn, "first"), 0);
    EXPECT_EQ(zanvo_poll_connect(conn), 0);
    EXPECT_EQ(zanvo_poll_connect(conn), -1);
    EXPECT_EQ(conn->state, conn_idle);
    EXPECT_EQ(zanvo_poll_connect(conn), -1); // idle now: the driver is not asked

    ASSERT_EQ(zanvo_connect(conn, "second"), 0);
    EXPECT_EQ(conn->state, conn_connecting);
    EXPECT_EQ(zanvo_poll_connect(conn), 0);
    EXPECT_EQ(zanvo_poll_connect(conn), 1);
    EXPECT_EQ(zanvo_poll_connect(conn), 1); // connected: answered without the driver
    // The text was given at open and belongs to the record, so it is still k1 after the second
    // connect.
    EXPECT_STREQ(zanvo_getpeer(conn), "k1");
    // The whole log, from the open on, since this test does not use conn_in for the first conn. It
    // holds four polls, not six.
    EXPECT_EQ(script.calls,
              (calls{"openconn bind", "connect k1 first", "poll_connect k1", "poll_connect k1",
                     "connect k1 second", "poll_connect k1", "poll_connect k1"}));

    // A failed conn may listen instead.
    conn_record *other = conn_in(conn_connecting);
    ASSERT_NE(other, nullptr);
    script.poll_connect_results = {-5};
    EXPECT_EQ(zanvo_poll_connect(other), -1);
    EXPECT_EQ(zanvo_listen(other), 0);
    EXPECT_EQ(other->state, conn_listening);
}

TEST_F(ConnStateTest, DriverRefusalLeavesTheConnIdle) {
    conn_record *conn = zanvo_openconn(number, "bind");
    ASSERT_NE(conn, nullptr);
    // One positive and one negative refusal: both reach the caller as -1, so the driver's own code
    // 5 is not passed on.
    script.listen_result = 5;
    script.connect_result = -1;
    EXPECT_EQ(zanvo_listen(conn), -1);
    EXPECT_EQ(conn->state, conn_idle);
    EXPECT_EQ(zanvo_connect(conn, "peer"), -1);
    EXPECT_EQ(conn->state, conn_idle);
    // The driver was asked once for each call, so the -1 came from its answer and not from a state
    // check.
    EXPECT_EQ(script.count("listen "), 1);
    EXPECT_EQ(script.count("connect "), 1);

    // Refusals do not stick: the next attempt asks the driver again.
    script.connect_result = 0;
    EXPECT_EQ(zanvo_connect(conn, "peer"), 0);
    EXPECT_EQ(conn->state, conn_connecting);
    EXPECT_EQ(script.count("connect "), 2);
}

// Follows one accept from the driver's answer to the close. The driver writes the new peer into
// scratch_conn, and the caller gets a separate record with the same contents, so later polls can
// reuse scratch_conn without touching the accepted conn.
TEST_F(ConnStateTest, PollListenBuildsTheNewConnInScratchConn) {
    conn_record *listener = conn_in(conn_listening); // peer text k1
    ASSERT_NE(listener, nullptr);
    // Only the address of token matters: it stands for driver data that the core must carry along
    // unread.
    int token = 0;
    script.produced_data = &token;
    // The answers for the first three polls of this listener; the last 0 is used further down, to
    // look at scratch_conn after an accept.
    script.poll_listen_results = {0, 1, 0};

    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    conn_record *accepted = zanvo_poll_listen(listener);
    ASSERT_NE(accepted, nullptr);
    EXPECT_NE(accepted, &scratch_conn);
    EXPECT_EQ(accepted->state, conn_connected);
    EXPECT_EQ(accepted->driver_id, number);
    EXPECT_EQ(accepted->driver, &driver_);
    EXPECT_EQ(accepted->driver_data, &token);
    EXPECT_STREQ(zanvo_getpeer(accepted), "k2");
    // Accepting leaves the listener listening, so it can take more peers; the new conn is counted
    // beside it.
    EXPECT_EQ(listener->state, conn_listening);
    EXPECT_EQ(conn_count(), 2);

    // The driver fills scratch_conn, which arrives with the listener's driver; the record is
    // never cleared, so the next poll finds what the accepted conn was built from.
    ASSERT_EQ(script.poll_listen_into.size(), 2u);
    for (const conn_view &into : script.poll_listen_into) {
        EXPECT_EQ(into.record, &scratch_conn);
        EXPECT_EQ(into.driver_id, number);
        EXPECT_EQ(into.driver, &driver_);
    }
    // No peer this time, yet the poll still shows the driver what scratch_conn holds on entry.
    EXPECT_EQ(zanvo_poll_listen(listener), nullptr);
    ASSERT_EQ(script.poll_listen_into.size(), 3u);
    const conn_view &kept = script.poll_listen_into[2];
    EXPECT_EQ(kept.state, conn_connected);
    EXPECT_EQ(kept.peer_address, "k2");
    EXPECT_EQ(kept.driver_data, &token);

    // A listener of another driver takes scratch_conn over with only its driver changed.
    static driver_record second; // registered until shutdown
    // The registry goes on handing out this address after the test body ends, so a plain local
    // would leave it dangling during TearDown.
    second = scripted_driver(1, "Second scripted");
    ASSERT_EQ(register_driver(number + 1, &second), number + 1);
    ASSERT_EQ(zanvo_initdriver(number + 1), 1);
    conn_record *other = zanvo_openconn(number + 1, "bind");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(zanvo_listen(other), 0);
    // The three scripted answers are used up, so this poll gets the default of nothing yet.
    EXPECT_EQ(zanvo_poll_listen(other), nullptr);
    ASSERT_EQ(script.poll_listen_into.size(), 4u);
    // The view of the fourth poll. State, peer text and data still come from the accept on the
    // first driver, so a driver must not take what it finds in scratch_conn for its own.
    const conn_view &taken = script.poll_listen_into[3];
    EXPECT_EQ(taken.driver_id, number + 1);
    EXPECT_EQ(taken.driver, &second);
    EXPECT_EQ(taken.state, conn_connected);
    EXPECT_EQ(taken.peer_address, "k2");
    EXPECT_EQ(taken.driver_data, &token);
    EXPECT_EQ(zanvo_closeconn(other), 0);

    // Closing the accepted conn hands the driver the data it produced.
    script.closed_conns.clear();
    // driver_data has to survive the copy out of scratch_conn, because at close it is how the
    // driver gets back what it produced for this peer.
    EXPECT_EQ(zanvo_closeconn(accepted), 0);
    // Closing the other listener was recorded too, which is why the list was cleared first; only
    // the accepted conn may be in it now.
    ASSERT_EQ(script.closed_conns.size(), 1u);
    EXPECT_EQ(script.closed_conns[0].record, accepted);
    EXPECT_EQ(script.closed_conns[0].driver_data, &token);
}

TEST_F(ConnStateTest, CloseWorksInEveryStateAndOnlyOnce) {
    for (std::int32_t state : {conn_idle, conn_listening, conn_connecting, conn_connected}) {
        SCOPED_TRACE(state);
        conn_record *conn = conn_in(state);
        ASSERT_NE(conn, nullptr);
        // Built before the close, while the record can still be read.
        const std::string closed = "closeconn " + std::string(conn->peer_address);
        EXPECT_EQ(zanvo_closeconn(conn), 0);
        // The handle no longer names an open conn, so the second close must fail without reaching
        // the driver; the log below holds one closeconn for the two calls.
        EXPECT_EQ(zanvo_closeconn(conn), -1);
        EXPECT_EQ(script.calls, (calls{closed}));
        EXPECT_EQ(conn_count(), 0);
    }
}

TEST_F(ConnStateTest, CloseOfAHandleThatNamesNoConnChangesNothing) {
    conn_record *kept = zanvo_openconn(number, "bind");
    ASSERT_NE(kept, nullptr);
    script.calls.clear();
    conn_record foreign{};
    // With a working driver set, a close that went by the record's contents instead of looking for
    // it among the open conns would call closeconn and show up in the log.
    foreign.driver = &driver_;
    EXPECT_EQ(zanvo_closeconn(nullptr), -1);
    EXPECT_EQ(zanvo_closeconn(&foreign), -1);
    // scratch_conn is a conn_record as well, but it is not among the open conns, so it cannot be
    // closed.
    EXPECT_EQ(zanvo_closeconn(&scratch_conn), -1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(conn_count(), 1);
}

// The five reliable-message calls hand their arguments to the driver and its answer back, in
// whatever state the conn is.
TEST_F(ConnStateTest, ReliableCallsPassThroughUnchanged) {
    for (std::int32_t state : {conn_idle, conn_connected}) {
        // Failures, counts and extremes alike: unlike zanvo_poll_connect, these calls must not
        // reduce the answer to -1, 0 or 1.
        for (std::int32_t answer : {0, -1, 1, 508, INT_MIN}) {
            SCOPED_TRACE(std::to_string(state) + " answering " + std::to_string(answer));
            conn_record *conn = conn_in(state);
            ASSERT_NE(conn, nullptr);
            script.send_rdm_result = answer;
            script.receive_rdm_result = answer;
            script.query_rdm_result = answer;
            script.ignore_rdm_result = answer;
            script.conn_stats_result = answer;
            char buffer[64] = {};
            std::int32_t count = 0;
            EXPECT_EQ(zanvo_send_rdm(conn, "hello", 5), answer);
            EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), answer);
            EXPECT_EQ(zanvo_query_rdm(conn), answer);
            EXPECT_EQ(zanvo_ignore_rdm(conn), answer);
            // Either count pointer may be null. It is handed on as null, logged as "-", so the
            // driver must cope with a missing one.
            EXPECT_EQ(zanvo_conn_stats(conn, &count, nullptr), answer);
            EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &count), answer);
            const std::string k = conn->peer_address;
            // The lengths arrive as given: 5 for the message and 64 for the size of the buffer. A
            // negative answer does not suppress the calls after it.
            EXPECT_EQ(script.calls,
                      (calls{"send_rdm " + k + " 5", "receive_rdm " + k + " 64", "query_rdm " + k,
                             "ignore_rdm " + k, "conn_stats " + k + " in -",
                             "conn_stats " + k + " - out"}));
            // Even a negative answer leaves the state alone; a failed send does not disconnect the
            // conn.
            EXPECT_EQ(conn->state, state);
            zanvo_closeconn(conn);
        }
    }
}

// Conns and channels are opened in turns so that the order shows: all conns go first, whatever
// their age against the channels, and each kind goes newest first.
TEST_F(ConnStateTest, ShutdownClosesEveryConnNewestFirstBeforeAnyChannel) {
    ASSERT_NE(zanvo_openchannel(number, "a"), nullptr); // c1
    ASSERT_NE(conn_in(conn_idle), nullptr);             // k1
    ASSERT_NE(zanvo_openchannel(number, "b"), nullptr); // c2
    conn_record *listener = conn_in(conn_listening);    // k2
    ASSERT_NE(listener, nullptr);
    script.poll_listen_results = {1};
    // The accepted conn takes its place by age like an opened one, between its listener k2 and the
    // later k4.
    ASSERT_NE(zanvo_poll_listen(listener), nullptr); // k3
    ASSERT_NE(conn_in(conn_connecting), nullptr);    // k4
    script.calls.clear();

    EXPECT_EQ(zanvo_shutdown(), 0);
    // The driver's exit comes last, since the closes before it still call the driver's slots.
    EXPECT_EQ(script.calls, (calls{"closeconn k4", "closeconn k3", "closeconn k2", "closeconn k1",
                                   "closechannel c2", "closechannel c1", "exit#0"}));
}

} // namespace
} // namespace zanvo::test
