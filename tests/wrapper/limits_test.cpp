// The ends of the ranges: the time_hook's 32-bit wrap, the last sequence numbers, and the size
// limit of a driver's datagrams.
#include "support/clock_ahead.h"
#include "wrapper/sequence.h"
#include "wrapper/transport.h"
#include "wrapper_fixture.h"

#include <climits>

namespace zanvo::test {
namespace {

TEST(ResendClock, PlainRuleBeforeTheWrapAndElapsedTimeAcrossIt) {
    const struct {
        std::int32_t now, last_sent, rate;
        bool due;
    } cases[] = {
        {1000, 0, 1000, false},
        {1001, 0, 1000, true},
        {5000, 4000, 1000, false},
        {5001, 4000, 1000, true},
        {INT32_MAX, INT32_MAX - 1000, 1000, false},
        {INT32_MIN, INT32_MAX - 1000, 1000, true}, // 1001 ms across 2^31
        {INT32_MIN + 5, INT32_MAX, 1000, false},
        {-5, 0, 1000, true},      // queued after the count passed 2^31 - 1: not held back
        {-1, -1001, 1000, false}, // after the wrap the rule holds as before
        {0, -1001, 1000, true},
        {100, 100, 0, false},
        {101, 100, 0, true},
        {100, 100, -1, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resend_due(c.now, c.last_sent, c.rate), c.due)
            << c.now << " " << c.last_sent << " " << c.rate;
}

class LimitsTest : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        pair = accept_raw();
    }
    raw_peer pair{};
};

TEST_F(LimitsTest, PacketsKeepFlowingAcrossTheClockWrap) {
    zanvo_conn *conn = pair.conn;
    fake_now = INT32_MAX - 100;
    ASSERT_EQ(zanvo_send_rdm(conn, "a", 1), 0);
    ASSERT_TRUE(take(pair.peer));
    fake_now = static_cast<std::int32_t>(static_cast<std::uint32_t>(INT32_MAX) + 900u); // +1000
    zanvo_conn_stats(conn, nullptr, nullptr);
    EXPECT_FALSE(take(pair.peer));
    fake_now += 1;
    zanvo_conn_stats(conn, nullptr, nullptr);
    EXPECT_TRUE(take(pair.peer));
    // Queued while the count reads negative: sent at once instead of 24.8 days later.
    ASSERT_EQ(zanvo_send_rdm(conn, "b", 1), 0);
    std::optional<datagram> sent = take(pair.peer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->data, data_packet(2, "b"));
}

// The same with the library's own clock, driven past 2^31 ms (24.8 days) through the platform
// clock: a server up that long goes on resending, and sends what it queues after the wrap.
TEST_F(LimitsTest, ResendsGoOnWhenTheDefaultClockPasses2To31) {
    test::platform_clock_moved moved;
    time_hook = default_time_hook;
    moved.set_to((std::int64_t{1} << 31) - 300);
    ASSERT_EQ(zanvo_send_rdm(pair.conn, "a", 1), 0);
    std::optional<datagram> first = take(pair.peer);
    ASSERT_TRUE(first) << "due at once: the clock is far past the resend rate";
    moved.move_by(1001); // past 2^31: the reading is negative now
    ASSERT_LT(default_time_hook(), 0);
    zanvo_conn_stats(pair.conn, nullptr, nullptr);
    std::optional<datagram> again = take(pair.peer);
    ASSERT_TRUE(again) << "resent after the wrap";
    EXPECT_EQ(again->data, data_packet(1, "a"));
    ASSERT_EQ(zanvo_send_rdm(pair.conn, "b", 1), 0);
    std::optional<datagram> queued_after = take(pair.peer);
    ASSERT_TRUE(queued_after) << "queued after the wrap: sent at once";
    EXPECT_EQ(queued_after->data, data_packet(2, "b"));
    time_hook = fake_clock;
}

TEST_F(LimitsTest, SendingStopsAtTheLastSequenceNumber) {
    zanvo_conn *conn = pair.conn;
    wrapper_state *s = state(conn);
    s->oldest_unacked = s->next_send = 0xFFFFFFF5u; // 11 numbers left, window spans the end
    fake_now = 1001;
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(zanvo_send_rdm(conn, "e", 1), 0) << i;
    EXPECT_EQ(zanvo_send_rdm(conn, "e", 1), -1);
    std::vector<datagram> sent = drain(pair.peer);
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent.back().data, data_packet(0xFFFFFFFFu, "e"));
    std::int32_t out = 0;
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), 0);
    EXPECT_EQ(out, 11);
    put(pair.peer, ack_packet(1)); // never sent: ignored
    for (std::uint32_t n = 0xFFFFFFF5u; n != 0; ++n)
        put(pair.peer, ack_packet(n));
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), 0);
    EXPECT_EQ(zanvo_conn_stats(conn, nullptr, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(zanvo_send_rdm(conn, "e", 1), -1); // the numbers are used up for good
    fake_now = 9000;
    zanvo_conn_stats(conn, nullptr, nullptr);
    EXPECT_FALSE(take(pair.peer));
}

TEST_F(LimitsTest, ReceivingTakesTheLastNumberOnceAndNothingAfterIt) {
    zanvo_conn *conn = pair.conn;
    state(conn)->next_expected = 0xFFFFFFFEu;
    put(pair.peer, data_packet(0xFFFFFFFFu, "last"));
    put(pair.peer, data_packet(0xFFFFFFFEu, "next to last"));
    put(pair.peer, data_packet(1, "wrapped"));
    char buffer[32];
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 12);
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "last");
    put(pair.peer, data_packet(0xFFFFFFFFu, "last"));
    put(pair.peer, data_packet(2, "wrapped"));
    EXPECT_EQ(zanvo_receive_rdm(conn, buffer, sizeof buffer), 0);
    std::int32_t in = -1;
    EXPECT_EQ(zanvo_conn_stats(conn, &in, nullptr), 0);
    EXPECT_EQ(in, 0);
    // Everything was acknowledged, so the sender can never be stuck on these numbers.
    EXPECT_EQ(drain(pair.peer).size(), 5u);
}

TEST(DeliverableSize, TheReceiveBufferOrTheDriversDatagramWhicheverIsSmaller) {
    driver_record unlimited{}, small{}, huge{}, tiny{};
    small.max_datagram = 512;
    huge.max_datagram = 65507;
    tiny.max_datagram = 3;
    EXPECT_EQ(deliverable_size(&unlimited), 16380);
    EXPECT_EQ(deliverable_size(&small), 508);
    EXPECT_EQ(deliverable_size(&huge), 16380);
    EXPECT_LE(deliverable_size(&tiny), 0);
}

} // namespace
} // namespace zanvo::test
