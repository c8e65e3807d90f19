// Congestion control (conn_congestion_control on), as the peer sees it on a driven clock: how many
// packets a conn lets leave before acknowledgements come, how that grows round trip by round
// trip, what a loss does with and without a queue showing in the round trip, what a stall does,
// and how the window comes back. Exchanges under faults with the controller on are among the
// adaptive ones (adaptive_test.cpp).
#include "drivers/builtin_drivers.h"
#include "wrapper/congestion.h"
#include "wrapper/transport.h"
#include "wrapper_fixture.h"

#include <algorithm>
#include <set>
#include <string>

namespace zanvo::test {
namespace {

constexpr std::int32_t payload = 500;
constexpr std::uint32_t on_the_wire = payload + 4 + 28; // as the window counts a packet

// The conn's channel sends through a copy of the Local Host driver that only notes the number of
// each data packet, so that a window of any size is seen whole (a Local Host port holds 16).
std::vector<std::uint32_t> noted;
std::int32_t note_send(channel_record *, const void *data, std::int32_t length) {
    const auto *bytes_sent = static_cast<const unsigned char *>(data);
    if (length > 4)
        noted.push_back(static_cast<std::uint32_t>(bytes_sent[0]) |
                        static_cast<std::uint32_t>(bytes_sent[1]) << 8 |
                        static_cast<std::uint32_t>(bytes_sent[2]) << 16 |
                        static_cast<std::uint32_t>(bytes_sent[3]) << 24);
    return 0;
}

class CongestionTest : public SettingsTest {
  protected:
    CongestionTest()
        : SettingsTest({.outqueue_size = 4096,
                        .inqueue_size = 4096,
                        .resend_rate = 1000,
                        .congestion_control = 1}) {}
    void SetUp() override {
        SettingsTest::SetUp();
        noting_ = local_host_driver;
        noting_.send = note_send;
        state(conn)->channel->driver = &noting_;
        noted.clear();
    }
    void TearDown() override {
        state(conn)->channel->driver = &local_host_driver;
        SettingsTest::TearDown();
    }

    void queue(int count) {
        const std::string message(payload, 'm');
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(zanvo_send_rdm(conn, message.data(), payload), 0);
    }

    // The numbers of the data packets that reached the peer since the last look, first
    // transmissions and resends alike, in the order they left.
    static std::vector<std::uint32_t> arrived() {
        std::vector<std::uint32_t> numbers;
        numbers.swap(noted);
        return numbers;
    }

    // Acknowledges the packets that left and are not acknowledged yet, but those in `lose`, as
    // many at a time as one pump takes in.
    void acknowledge(const std::set<std::uint32_t> &lose = {}) {
        int batch = 0;
        for (auto it = outstanding_.begin(); it != outstanding_.end();) {
            if (lose.count(*it)) {
                ++it;
                continue;
            }
            put(peer, ack_packet(*it));
            it = outstanding_.erase(it);
            if (++batch == receives_per_call) {
                pump();
                batch = 0;
            }
        }
        pump(); // takes the last acknowledgements in
        pump(); // sends what they admit: a pump sends before it receives
    }

    // What leaves now; the packets join those waiting for an acknowledgement.
    std::size_t leaving() {
        std::vector<std::uint32_t> now = arrived();
        outstanding_.insert(now.begin(), now.end());
        return now.size();
    }

    // One round trip of `ms`: what left is acknowledged `ms` later (but `lose`); gives how many
    // packets leave at the end of it.
    std::size_t round(std::int32_t ms, const std::set<std::uint32_t> &lose = {}) {
        leaving();
        fake_now += ms;
        acknowledge(lose);
        return leaving();
    }

    // Moves the clock on 1 ms at a time until `number` goes again; false if it does not within
    // 10 s. What else leaves meanwhile is kept.
    bool resent(std::uint32_t number) {
        for (int ms = 0; ms < 10000; ++ms) {
            ++fake_now;
            pump();
            for (std::uint32_t n : arrived()) {
                if (n == number)
                    return true;
                outstanding_.insert(n);
            }
        }
        return false;
    }

    std::uint32_t oldest_outstanding() const { return *outstanding_.begin(); }

    // A round trip of 100 ms measured, with nothing left outstanding.
    void measure_round_trip() {
        for (int r = 0; r < 3; ++r) {
            queue(1);
            round(100);
        }
    }

  private:
    driver_record noting_;
    std::set<std::uint32_t> outstanding_;
};

// The window before anything is acknowledged: ten full-size packets' worth of bytes, one packet
// allowed past it. Without the controller the whole sending window leaves at once.
TEST_F(CongestionTest, BeforeAnyAcknowledgementTheInitialWindowLeaves) {
    queue(200);
    std::size_t first = leaving();
    EXPECT_GE(first * on_the_wire, initial_window);
    EXPECT_LT((first - 1) * on_the_wire, initial_window);
    EXPECT_EQ(arrived().size(), 0u) << "nothing more without an acknowledgement";

    settings_.congestion_control = 0;
    settings_.resend_adaptive = 1;
    queue(1);
    EXPECT_EQ(arrived().size(), 200u - first + 1) << "off: the whole sending window";
}

TEST_F(CongestionTest, SlowStartDoublesPerRoundTripWhileNoQueueShows) {
    queue(4000);
    std::size_t last = leaving();
    for (int r = 0; r < 5; ++r) {
        std::size_t next = round(100);
        EXPECT_GE(next, 2 * last - 1) << "round " << r;
        EXPECT_LE(next, 2 * last + 1) << "round " << r;
        last = next;
    }
}

// Growth ends once the round trip grows past the least one by the queue threshold: a queue is
// forming, and the window then grows by one full-size packet per round trip.
TEST_F(CongestionTest, AGrowingRoundTripEndsSlowStart) {
    queue(4000);
    leaving();
    std::size_t last = 0;
    for (std::int32_t ms : {100, 100, 115, 130, 145}) // the last rounds see a queue
        last = round(ms);
    std::size_t next = round(160);
    EXPECT_LT(next, last + last / 4) << "no more doubling";
    EXPECT_GE(next + 1, last);
}

// A loss (a packet resent after its wait) with a queue showing halves the window; the same loss
// with the round trip at its least is taken for random loss and leaves the window as it was.
struct loss_case {
    const char *label;
    std::int32_t rising; // ms added to the round trip per round
    bool halved;
};

class CongestionLoss : public CongestionTest, public ::testing::WithParamInterface<loss_case> {};

TEST_P(CongestionLoss, ALossHalvesTheWindowOnlyWhenAQueueShows) {
    const loss_case &c = GetParam();
    queue(4000);
    leaving();
    std::int32_t ms = 100;
    for (int r = 0; r < 3; ++r, ms += c.rising)
        round(ms);
    // What leaves once everything is acknowledged is the window.
    fake_now += ms;
    acknowledge();
    std::size_t before = leaving();

    std::uint32_t lost = oldest_outstanding();
    fake_now += ms;
    acknowledge({lost});
    ASSERT_TRUE(resent(lost));
    acknowledge();
    std::size_t after = leaving();
    if (c.halved) {
        EXPECT_LE(after, before * 6 / 10);
        EXPECT_GE(after, before * 4 / 10);
    } else {
        EXPECT_GE(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, CongestionLoss,
                         ::testing::Values(loss_case{"Queue", 15, true},
                                           loss_case{"Random", 0, false}),
                         [](const ::testing::TestParamInfo<loss_case> &param) {
                             return param.param.label;
                         });

// Nothing acknowledged while a packet waited: the window falls to the smallest; acknowledgements
// of what was sent before do not widen it, those of what is sent after it do, doubling again.
TEST_F(CongestionTest, AStallFallsToTheSmallestWindowAndSlowStartBringsItBack) {
    queue(4000);
    leaving();
    for (int r = 0; r < 3; ++r)
        round(100);
    std::uint32_t waiting = oldest_outstanding();
    ASSERT_TRUE(resent(waiting)) << "no acknowledgement comes";
    arrived(); // the other resends
    fake_now += 100;
    acknowledge();
    std::size_t smallest = leaving();
    EXPECT_GE(smallest * on_the_wire, smallest_window);
    EXPECT_LT((smallest - 1) * on_the_wire, smallest_window);
    std::size_t next = round(100);
    EXPECT_GE(next, 2 * smallest - 1);
    EXPECT_LE(next, 2 * smallest + 1);
}

// A resent packet whose acknowledgement comes at least a round trip after it was sent again tells
// what of the older resends was lost, as a first transmission's does: a resend lost again goes
// once more at that acknowledgement, not after its doubled wait. An acknowledgement that comes
// sooner may answer the first transmission, late, and tells nothing.
struct resend_ack_case {
    const char *label;
    std::int32_t after; // ms from the later packet's resend to its acknowledgement
    bool older_goes;
};

class CongestionResendAck : public CongestionTest,
                            public ::testing::WithParamInterface<resend_ack_case> {};

TEST_P(CongestionResendAck, AResendsAcknowledgementFindsAnOlderResendLost) {
    const resend_ack_case &c = GetParam();
    measure_round_trip();
    queue(1);
    leaving();
    std::uint32_t older = oldest_outstanding();
    fake_now += 50;
    queue(1);
    std::uint32_t later = older + 1;
    ASSERT_TRUE(resent(older)) << "neither is acknowledged";
    ASSERT_TRUE(resent(later));
    fake_now += c.after;
    put(peer, ack_packet(later));
    pump(); // takes the acknowledgement in
    pump(); // sends what it tells
    std::vector<std::uint32_t> now = arrived();
    EXPECT_EQ(std::count(now.begin(), now.end(), older), c.older_goes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, CongestionResendAck,
                         ::testing::Values(resend_ack_case{"ARoundTripLater", 100, true},
                                           resend_ack_case{"TooSoon", 10, false}),
                         [](const ::testing::TestParamInfo<resend_ack_case> &param) {
                             return param.param.label;
                         });

// A packet found lost by the acknowledgements goes again at once without backing off the other
// waits: the acknowledgements that found it show the round trip is measured. So a packet sent
// after it, lost too, still goes again after the plain wait, not twice that.
TEST_F(CongestionTest, AResendFoundByAcknowledgementsDoesNotBackOffTheWaits) {
    measure_round_trip();
    queue(1);
    leaving();
    std::uint32_t lost = oldest_outstanding();
    fake_now += 80;
    queue(1); // lost + 1, acknowledged a round trip later
    fake_now += 50;
    queue(1);
    std::uint32_t waiting = lost + 2;
    std::int32_t sent_at = fake_now;
    leaving();
    fake_now += 50;
    put(peer, ack_packet(lost + 1));
    pump();
    pump();
    std::vector<std::uint32_t> now = arrived();
    ASSERT_EQ(std::count(now.begin(), now.end(), lost), 1) << "found lost by the later one's ack";
    std::int32_t wait = base_resend_wait(state(conn)->round_trip, 1000);
    ASSERT_TRUE(resent(waiting));
    EXPECT_LE(fake_now - sent_at, wait + 2) << "the plain wait, not a backed-off one";
}

// A game's conn sends a few messages a round trip: its window does not grow past what it uses,
// so a burst after a quiet spell does not flood the path.
TEST_F(CongestionTest, AConnThatSendsLessThanItsWindowDoesNotWidenIt) {
    for (int r = 0; r < 50; ++r) {
        queue(3);
        round(100);
    }
    queue(1000);
    std::size_t burst = leaving();
    EXPECT_LE(burst * on_the_wire, initial_window + on_the_wire);
}

} // namespace
} // namespace zanvo::test
