// Liveness (conn_keepalive, conn_timeout, conn_farewell) on a driven clock: what a conn sends
// when it has been quiet, when it gives its peer up, what a lost conn still does, the farewell
// and the checks a stranger's datagrams meet; then exchanges under loss against peers with and
// without the settings, none of which may lose a conn whose peer answers.
#include "faulty_exchange.h"
#include "stream_side.h"
#include "wrapper/liveness.h"
#include "wrapper_fixture.h"

#include <string>

namespace zanvo::test {
namespace {

constexpr std::uint32_t id = 7; // accept_raw's connect id
const bytes probe = liveness_packet_bytes<bytes>(probe_tag, id);
const bytes answer = liveness_packet_bytes<bytes>(answer_tag, id);
const bytes farewell = liveness_packet_bytes<bytes>(farewell_tag, id);

class LivenessTest : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        kept_ = local_host_driver.settings;
        local_host_driver.settings = &settings_;
        fake_now = 5000;
        pair_ = accept_raw(id);
        conn = pair_.conn;
        peer = pair_.peer;
        pump(); // starts the conn's liveness clocks at 5000
    }
    void TearDown() override {
        zanvo_shutdown(); // conns close while the settings they were made with are in place
        local_host_driver.settings = kept_;
        WrapperTest::TearDown();
    }

    std::int32_t pump() { return zanvo_conn_stats(conn, nullptr, nullptr); }
    // Moves the clock to `at`, pumps, and gives what the conn sent.
    std::vector<datagram> at(std::int32_t when) {
        fake_now = when;
        pump();
        return drain(peer);
    }
    // Sends message 1 and has the peer acknowledge it: the conn holds nothing and has released 1.
    void release_one() {
        ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
        put(peer, ack_packet(1));
        pump();
        drain(peer);
    }

    conn_settings settings_{16, 16, 1000, 0, 1000, 3000, 1};
    zanvo_conn *conn = nullptr;
    zanvo_channel *peer = nullptr;

  private:
    conn_settings *kept_ = nullptr;
    raw_peer pair_{};
};

// The keep-alive: nothing before the conn has been quiet for more than keepalive ms, then one
// datagram: the probe before anything was sent, a repeat of the last packet released after.
TEST_F(LivenessTest, AQuietConnSendsOneKeepAlive) {
    EXPECT_TRUE(at(6000).empty()) << "quiet for exactly keepalive";
    std::vector<datagram> sent = at(6001);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, probe) << "nothing sent yet";
    EXPECT_TRUE(at(7000).empty()) << "not again until quiet for keepalive again";

    fake_now = 7500;
    release_one();
    EXPECT_TRUE(at(8500).empty());
    sent = at(8501);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, data_packet(1, std::string(1, '\0'))) << "1 released";
    put(peer, ack_packet(1)); // what a plain peer answers
    EXPECT_EQ(pump(), conn_live);
}

TEST_F(LivenessTest, BeforeAnyReleaseTheKeepAliveIsTheOldestPacketAgain) {
    settings_.resend_rate = 100000;
    fake_now = 7000;
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0); // the first send at 7000 is past the rate since 0
    drain(peer);
    std::vector<datagram> sent = at(8001);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, data_packet(1, "m"));
}

TEST_F(LivenessTest, AKeepAliveResendIsNoRoundTripSample) {
    settings_.resend_adaptive = 1;
    settings_.resend_rate = 100000; // the ceiling: no adaptive resend meets the keep-alive
    fake_now = 7000;
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
    EXPECT_EQ(at(8001).size(), 2u) << "the message at once, then the keep-alive";
    put(peer, ack_packet(1));
    fake_now = 8002;
    pump();
    EXPECT_FALSE(state(conn)->round_trip.measured) << "sent twice: the ack may answer either";
}

TEST_F(LivenessTest, AnAcknowledgementSentIsTrafficToo) {
    put(peer, data_packet(1, "x"));
    EXPECT_EQ(at(5900).size(), 1u) << "the ack";
    EXPECT_TRUE(at(6800).empty()) << "quiet for 900 ms only";
    EXPECT_EQ(at(6901).size(), 1u);
}

// The timeout: a conn with something unanswered gives its peer up once it has heard nothing for
// more than timeout ms since it began to wait (or last heard).
TEST_F(LivenessTest, APacketUnansweredPastTheTimeoutLosesTheConn) {
    settings_.keepalive = 0;
    put(peer, data_packet(1, "held"));
    fake_now = 6000;
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0); // waits from 6000
    drain(peer);
    EXPECT_EQ(at(9000).size(), 1u) << "a resend";
    EXPECT_EQ(pump(), conn_live) << "silent for exactly the timeout";
    fake_now = 9001;
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_SILENT);
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_SILENT) << "for good";
    put(peer, ack_packet(1));
    put(peer, data_packet(2, "late"));
    for (std::int32_t when : {9100, 20000, 200000})
        EXPECT_TRUE(at(when).empty()) << "a lost conn sends nothing, at " << when;
    EXPECT_EQ(zanvo_send_rdm(conn, "n", 1), -1);
    char buffer[16];
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 4) << "held messages stay readable";
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 0) << "nothing taken in once lost";
    std::int32_t out = -1;
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), ZANVO_CONN_LOST_SILENT);
    EXPECT_EQ(out, 1) << "the unacknowledged message stays counted";
    EXPECT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_TRUE(drain(peer).empty()) << "no farewell from a lost conn";
}

TEST_F(LivenessTest, SilenceCountsFromTheLaterOfHeardAndBeganToWait) {
    settings_.keepalive = 0;
    settings_.resend_rate = 100000;
    fake_now = 100000; // long mutual silence, nothing asked: not lost
    EXPECT_EQ(pump(), conn_live);
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0); // begins to wait at 100000
    fake_now = 102000;
    put(peer, ack_packet(0)); // anything from the peer is heard: a late connect reply too
    EXPECT_EQ(pump(), conn_live);
    fake_now = 105000;
    EXPECT_EQ(pump(), conn_live) << "3000 since heard";
    put(zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "6001"), ack_packet(0)); // not the peer
    zanvo_channel *stranger = raw("6002", conn_port(conn));
    put(stranger, ack_packet(0));
    fake_now = 105001;
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_SILENT) << "a stranger is not the peer";
}

TEST_F(LivenessTest, AnIdleConnIsLostOnlyOnceItsKeepAliveGoesUnanswered) {
    release_one(); // at 5000: the keep-alive is a repeat, which every peer answers
    EXPECT_EQ(at(6001).size(), 1u);
    put(peer, ack_packet(1));
    EXPECT_EQ(pump(), conn_live);
    EXPECT_EQ(at(7002).size(), 1u) << "the next keep-alive, unanswered from now on";
    fake_now = 10002;
    EXPECT_EQ(pump(), conn_live);
    fake_now = 10003;
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_SILENT);
}

TEST_F(LivenessTest, ProbesCountOnlyOnceThePeerHasAnsweredOne) {
    for (std::int32_t when = 6001; when < 20000; when += 1001)
        EXPECT_EQ(at(when).size(), 1u) << "a probe nobody answers: a plain peer stays";
    EXPECT_EQ(pump(), conn_live);
    put(peer, answer);
    fake_now = 20000;
    EXPECT_EQ(pump(), conn_live);
    EXPECT_EQ(at(21001).size(), 1u) << "a probe that now asks for an answer";
    fake_now = 24001;
    EXPECT_EQ(pump(), conn_live);
    fake_now = 24002;
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_SILENT);
}

TEST_F(LivenessTest, AProbeIsAnsweredWithTheConnsOwnId) {
    put(peer, liveness_packet_bytes<bytes>(probe_tag, id + 1));
    EXPECT_TRUE(at(5001).empty()) << "another conn's probe";
    put(peer, probe);
    std::vector<datagram> sent = at(5002);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, answer);
}

// The farewell: one datagram at close, and a peer's farewell ends the conn at once, unless it
// carries another conn's id or comes from anyone but the peer.
TEST_F(LivenessTest, CloseSaysFarewellAndAFarewellLosesTheConnAtOnce) {
    put(peer, liveness_packet_bytes<bytes>(farewell_tag, id ^ 0x80000000u));
    zanvo_channel *stranger = raw("6003", conn_port(conn));
    put(stranger, farewell);
    EXPECT_EQ(pump(), conn_live);
    put(peer, data_packet(1, "before"));
    put(peer, farewell);
    put(peer, data_packet(2, "after"));
    EXPECT_EQ(pump(), ZANVO_CONN_LOST_CLOSED);
    std::vector<datagram> sent = drain(peer);
    ASSERT_EQ(sent.size(), 1u) << "the ack of 1, nothing after the farewell";
    EXPECT_EQ(sent[0].data, ack_packet(1));
    char buffer[16];
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 6);
    EXPECT_EQ(zanvo_send_rdm(conn, "n", 1), -1);
}

TEST_F(LivenessTest, CloseSendsOneFarewellWithTheConnsId) {
    ASSERT_EQ(zanvo_closeconn(conn), 0);
    std::vector<datagram> sent = drain(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, farewell);
}

TEST_F(LivenessTest, AFarewellCountsOnlyWithTheSettingOn) {
    settings_.farewell = 0;
    put(peer, farewell);
    EXPECT_EQ(pump(), conn_live);
    ASSERT_EQ(zanvo_closeconn(conn), 0);
    EXPECT_TRUE(drain(peer).empty()) << "and none is said";
}

TEST_F(LivenessTest, BothEndsOfALibraryConnTakeTheOthersFarewell) {
    for (bool client_closes : {true, false}) {
        SCOPED_TRACE(client_closes ? "the client closes" : "the accepted conn closes");
        zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5100");
        ASSERT_EQ(zanvo_listen(listener), 0);
        zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
        ASSERT_EQ(zanvo_connect(client, "5100"), 0);
        zanvo_conn *accepted = zanvo_poll_listen(listener);
        ASSERT_NE(accepted, nullptr);
        ASSERT_EQ(zanvo_poll_connect(client), 1);
        zanvo_conn *closing = client_closes ? client : accepted;
        zanvo_conn *staying = client_closes ? accepted : client;
        EXPECT_EQ(zanvo_conn_stats(staying, nullptr, nullptr), conn_live);
        ASSERT_EQ(zanvo_closeconn(closing), 0);
        EXPECT_EQ(zanvo_conn_stats(staying, nullptr, nullptr), ZANVO_CONN_LOST_CLOSED);
        ASSERT_EQ(zanvo_closeconn(staying), 0);
        ASSERT_EQ(zanvo_closeconn(listener), 0);
    }
}

// ---- exchanges under loss ----

class LivenessExchange : public FaultyExchange {};

// Both ends pump every 5 ms of the driven clock, 20% of the faulty side's datagrams lost: every
// message arrives once and in order each way, then a minute of silence follows, and neither conn
// is ever lost, since each peer answers. Then one more message each way arrives.
TEST_P(LivenessExchange, NoConnIsLostWhileItsPeerAnswers) {
    std::int32_t faulty = start_drivers(20270104u);
    ASSERT_NE(faulty, 0);
    fake_now = 5000;

    side a(1, 2), b(2, 1);
    zanvo_conn *listener = connect_sides(faulty, a, b);
    ASSERT_NE(listener, nullptr);

    std::int32_t a_result = 0, b_result = 0;
    auto tick = [&] {
        fake_now += 5;
        a_result = zanvo_conn_stats(a.conn, nullptr, nullptr);
        b_result = zanvo_conn_stats(b.conn, nullptr, nullptr);
        return a_result == conn_live && b_result == conn_live;
    };
    long total = 2000;
    ASSERT_GE(run_to_the_end(a, b, total, 2'000'000, tick), 0);
    EXPECT_EQ(a.received, total);
    EXPECT_EQ(b.received, total);
    EXPECT_EQ(a.outstanding(), 0);
    EXPECT_EQ(b.outstanding(), 0);

    for (int round = 0; round < 12000 && tick(); ++round) // a minute of silence
        ASSERT_TRUE(a.receive_all() && b.receive_all());
    EXPECT_EQ(a_result, conn_live);
    EXPECT_EQ(b_result, conn_live);
    ASSERT_GE(run_to_the_end(a, b, ++total, 2'000'000, tick), 0);
    EXPECT_EQ(a.received, total);
    EXPECT_EQ(b.received, total);
    EXPECT_GT(faults_seen().lost, total / 10);
}

constexpr conn_settings built_in{16, 16, 1000, 0};
constexpr conn_settings alive{256, 256, 200, 1, 500, 5000, 1};
constexpr fault_profile lossy{.loss = 0.2, .duplicate = 0.05, .reorder = 0.05};

INSTANTIATE_TEST_SUITE_P(Peers, LivenessExchange,
                         ::testing::Values(exchange_case{"BothSides", alive, alive, lossy},
                                           exchange_case{"AgainstBuiltIn", alive, built_in, lossy},
                                           exchange_case{"BuiltInAgainstIt", built_in, alive,
                                                         lossy}),
                         exchange_label);

} // namespace
} // namespace zanvo::test
