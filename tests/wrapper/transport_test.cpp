// The reliable transport of an accepted conn, observed on the wire from a raw Local Host channel
// that plays its peer.
#include "wrapper_fixture.h"

#include <cstring>

namespace zanvo::test {
namespace {

class TransportTest : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        pair = accept_raw();
        conn = pair.conn;
        peer = pair.peer;
    }
    std::int32_t out_count() {
        std::int32_t out = -1;
        EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), 0);
        return out;
    }
    std::int32_t in_count() {
        std::int32_t in = -1;
        EXPECT_EQ(zanvo_conn_stats(conn, &in, nullptr), 0);
        return in;
    }
    std::string receive() {
        char buffer[600];
        std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    raw_peer pair{};
    zanvo_conn *conn = nullptr;
    zanvo_channel *peer = nullptr;
};

TEST_F(TransportTest, FirstMessageIsNumberedOneAndAcknowledgedLikeThat) {
    fake_now = 1001;
    ASSERT_EQ(zanvo_send_rdm(conn, "hi", 2), 0);
    std::optional<datagram> sent = take(peer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->data, data_packet(1, "hi"));

    put(peer, data_packet(1, "yo"));
    EXPECT_EQ(receive(), "yo");
    std::optional<datagram> ack = take(peer);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, (bytes{0, 0, 0, 0, 1, 0, 0, 0}));

    put(peer, ack_packet(1));
    EXPECT_EQ(out_count(), 0);
}

TEST_F(TransportTest, SendRefusesEmptyAndUndeliverableMessagesWithoutSending) {
    fake_now = 5000;
    std::string big(509, 'b');
    for (std::int32_t length : {0, -1, 509, 16381})
        EXPECT_EQ(zanvo_send_rdm(conn, big.data(), length), -1) << length;
    EXPECT_FALSE(take(peer));
    EXPECT_EQ(out_count(), 0);
    EXPECT_EQ(zanvo_send_rdm(conn, big.data(), 508), 0);
    std::optional<datagram> sent = take(peer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->data.size(), 512u);
}

// A newly queued packet counts as sent at time 0; a sent one is due strictly after resend_rate.
TEST_F(TransportTest, ResendsStrictlyAfterTheRate) {
    struct step {
        std::int32_t now;
        bool sends;
    };
    const step steps[] = {{0, false},   {1000, false}, {1001, true},  {2001, false},
                          {2002, true}, {2500, false}, {3002, false}, {3003, true}};
    ASSERT_EQ(zanvo_send_rdm(conn, "r", 1), 0);
    for (const step &s : steps) {
        fake_now = s.now;
        zanvo_conn_stats(conn, nullptr, nullptr);
        std::optional<datagram> sent = take(peer);
        EXPECT_EQ(sent.has_value(), s.sends) << "at " << s.now;
        if (sent) {
            EXPECT_EQ(sent->data, data_packet(1, "r"));
        }
    }
    put(peer, ack_packet(1));
    zanvo_conn_stats(conn, nullptr, nullptr); // takes the ack in
    fake_now = 9000;
    zanvo_conn_stats(conn, nullptr, nullptr);
    EXPECT_FALSE(take(peer));
}

TEST_F(TransportTest, SendingWindowHoldsSixteenUntilAnAckIsPumpedIn) {
    fake_now = 1001;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(zanvo_send_rdm(conn, "w", 1), 0) << i;
    EXPECT_EQ(zanvo_send_rdm(conn, "w", 1), -1);
    put(peer, ack_packet(1));
    EXPECT_EQ(zanvo_send_rdm(conn, "w", 1), -1); // a refused send takes in no ack
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, nullptr), 0);
    EXPECT_EQ(zanvo_send_rdm(conn, "w", 1), 0);
    EXPECT_EQ(state(conn)->next_send, 18u);
}

TEST_F(TransportTest, AcksReleaseRunsInOrderAndOldOrUnsentNumbersChangeNothing) {
    fake_now = 1001;
    for (const char *m : {"1", "2", "3"})
        ASSERT_EQ(zanvo_send_rdm(conn, m, 1), 0);
    drain(peer);
    put(peer, ack_packet(2));
    EXPECT_EQ(out_count(), 3); // acknowledged out of order, not yet released
    put(peer, ack_packet(1));
    EXPECT_EQ(out_count(), 1);
    EXPECT_EQ(state(conn)->oldest_unacked, 3u);
    // Late acks, a late connect reply, acks for numbers never sent (19 and 35 share the slot of 3,
    // so taking them would keep 3 from ever being resent), and an ack of 3 with a byte too many,
    // which is no ack.
    for (const bytes &late :
         {ack_packet(1), ack_packet(2), connect_reply, ack_packet(4), ack_packet(19),
          ack_packet(35), ack_packet(0xFFFFFFFFu), ack_packet(3) + bytes{0}})
        put(peer, late);
    EXPECT_EQ(out_count(), 1);
    EXPECT_EQ(state(conn)->out_queue[3].acknowledged, 0);
    fake_now = 2002;
    zanvo_conn_stats(conn, nullptr, nullptr);
    std::optional<datagram> resent = take(peer);
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->data, data_packet(3, "3"));
}

// With the window full, the next number to be sent shares the slot of the oldest packet: an ack
// for it (never sent) must leave the oldest to be resent.
TEST_F(TransportTest, AnAckForTheNumberAfterAFullWindowLeavesTheOldestToBeResent) {
    fake_now = 1001;
    for (int m = 1; m <= 16; ++m)
        ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), -1) << "the window is full";
    drain(peer);
    put(peer, ack_packet(17));
    EXPECT_EQ(out_count(), 16);
    fake_now = 2002;
    zanvo_conn_stats(conn, nullptr, nullptr);
    std::vector<datagram> resent = drain(peer);
    EXPECT_EQ(resent.size(), 16u);
    bool oldest = false;
    for (const datagram &d : resent)
        oldest = oldest || d.data == data_packet(1, "m");
    EXPECT_TRUE(oldest);
}

// A pump resends what is due before it takes anything in: an ack waiting behind a due packet
// releases it only after it went again.
TEST_F(TransportTest, APumpResendsWhatIsDueBeforeItTakesAcksIn) {
    fake_now = 1001;
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
    drain(peer);
    put(peer, ack_packet(1));
    fake_now = 2002;
    zanvo_conn_stats(conn, nullptr, nullptr);
    std::optional<datagram> resent = take(peer);
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->data, data_packet(1, "m"));
    EXPECT_EQ(out_count(), 0);
}

TEST_F(TransportTest, APacketAcknowledgedOutOfOrderIsNotResent) {
    fake_now = 1001;
    for (const char *m : {"1", "2", "3"})
        ASSERT_EQ(zanvo_send_rdm(conn, m, 1), 0);
    drain(peer);
    put(peer, ack_packet(2));
    EXPECT_EQ(out_count(), 3);
    fake_now = 2002;
    EXPECT_EQ(out_count(), 3);
    std::vector<datagram> resent = drain(peer);
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(resent[0].data, data_packet(1, "1"));
    EXPECT_EQ(resent[1].data, data_packet(3, "3"));
}

TEST_F(TransportTest, OutOfOrderMessagesWaitAndRepeatsAreAckedButNotRedelivered) {
    put(peer, data_packet(2, "two"));
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(in_count(), 1); // held behind the missing 1
    put(peer, data_packet(1, "one"));
    EXPECT_EQ(receive(), "one");
    EXPECT_EQ(receive(), "two");
    put(peer, data_packet(1, "one"));
    put(peer, data_packet(2, "two"));
    EXPECT_EQ(receive(), "");
    std::vector<datagram> acks = drain(peer);
    ASSERT_EQ(acks.size(), 4u);
    EXPECT_EQ(acks[0].data, ack_packet(2));
    EXPECT_EQ(acks[1].data, ack_packet(1));
    EXPECT_EQ(acks[2].data, ack_packet(1));
    EXPECT_EQ(acks[3].data, ack_packet(2));
}

TEST_F(TransportTest, ReceivingWindowEndsSixteenAheadAndBadDatagramsAreDropped) {
    const struct {
        bytes datagram;
        bool acked;
    } cases[] = {
        {data_packet(17, "x"), false},
        {data_packet(16, "x"), true},
        {le32(5), false},
        {bytes{1, 0, 0}, false},
        {connect_reply, false},
        {le32(0) + bytes{9, 0, 0}, false},
        {bytes{0, 0, 0, 0, 1}, false},
        {data_packet(0xFFFFFFFFu, "far"), false},
    };
    for (const auto &c : cases) {
        put(peer, c.datagram);
        zanvo_conn_stats(conn, nullptr, nullptr);
        std::optional<datagram> ack = take(peer);
        EXPECT_EQ(ack.has_value(), c.acked) << c.datagram.size();
    }
    EXPECT_EQ(in_count(), 1);
    EXPECT_EQ(state(conn)->in_queue[0].length, 1); // 16 mod 16
    EXPECT_EQ(receive(), "");
}

TEST_F(TransportTest, StrangersAreIgnoredAndUseUpAReceiveAttempt) {
    zanvo_channel *stranger = raw("7000", conn_port(conn));
    put(stranger, data_packet(1, "evil"));
    for (std::uint32_t s = 1; s <= 10; ++s)
        put(peer, data_packet(s, "m"));
    EXPECT_EQ(zanvo_query_rdm(conn), 1);
    EXPECT_EQ(drain(peer).size(), 9u); // the stranger took one of the ten attempts
    EXPECT_FALSE(take(stranger));
    EXPECT_EQ(receive(), "m");
    EXPECT_EQ(drain(peer).size(), 1u); // the tenth message
}

// The sender must be the peer's address as a whole: "600" and "60000" are strangers to "6000".
TEST_F(TransportTest, StrangersWhoseAddressesShareThePeersDigitsAreIgnored) {
    ASSERT_EQ(zanvo_send_rdm(conn, "mine", 4), 0);
    for (const char *port : {"600", "60000"}) {
        SCOPED_TRACE(port);
        zanvo_channel *stranger = raw(port, conn_port(conn));
        put(stranger, data_packet(1, "evil"));
        put(stranger, ack_packet(1));
        EXPECT_EQ(zanvo_query_rdm(conn), 0);
        EXPECT_FALSE(take(stranger)) << "a stranger's data is not acknowledged";
        zanvo_closechannel(stranger);
    }
    put(peer, data_packet(1, "good"));
    EXPECT_EQ(receive(), "good");
    EXPECT_EQ(out_count(), 1) << "a stranger's ack releases nothing";
}

TEST_F(TransportTest, ElevenWaitingDatagramsTakeTwoOperations) {
    for (std::uint32_t s = 1; s <= 11; ++s)
        put(peer, data_packet(s, std::to_string(s)));
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, nullptr), 0);
    EXPECT_EQ(drain(peer).size(), 10u);
    std::int32_t in = 0;
    EXPECT_EQ(zanvo_conn_stats(conn, &in, nullptr), 0);
    EXPECT_EQ(in, 11);
    EXPECT_EQ(drain(peer).size(), 1u);
}

TEST_F(TransportTest, ShortBuffersQueryAndIgnore) {
    put(peer, data_packet(1, "abcdef"));
    put(peer, data_packet(2, "gh"));
    char buffer[8] = {};
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, 5), -1);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, -1), -1); // nothing copied
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, -100000), -1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(zanvo_query_rdm(conn), 6);
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(zanvo_query_rdm(conn), 2);
    EXPECT_EQ(zanvo_ignore_rdm(conn), 1);
    EXPECT_EQ(zanvo_ignore_rdm(conn), 0);
    EXPECT_EQ(zanvo_query_rdm(conn), 0);
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 0);
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, -1), -1); // also when nothing waits
}

} // namespace
} // namespace zanvo::test
