// Adaptive resends (conn_resend_adaptive on), on a driven clock: a new message leaves at once,
// the resend wait follows the round trip measured from acknowledgements of packets sent once,
// doubles per repeat, and stays between the floor and the ceiling (conn_resend_rate). Then
// exchanges under faults, adaptive on both sides and against a peer of the built-in settings.
#include "drivers/builtin_drivers.h"
#include "faulty_exchange.h"
#include "registry/registry.h"
#include "stream_side.h"
#include "wrapper/resend_timer.h"
#include "wrapper_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace zanvo::test {
namespace {

class AdaptiveTest : public SettingsTest {
  protected:
    AdaptiveTest() : SettingsTest({16, 16, 1000, 1}) {}

    // Queues a message and checks that it left by the same call; gives its sequence number.
    // Resends of earlier messages still waiting at the peer are dropped first.
    std::uint32_t send_now() {
        drain(peer);
        std::uint32_t sequence = state(conn)->next_send;
        EXPECT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
        std::optional<datagram> sent = take(peer);
        EXPECT_TRUE(sent && sent->data == data_packet(sequence, "m")) << "left at once";
        return sequence;
    }

    // One round trip of `ms`: a message sent now and acknowledged `ms` later.
    void round_trip(std::int32_t ms) {
        std::uint32_t sequence = send_now();
        fake_now += ms;
        put(peer, ack_packet(sequence));
        pump();
        EXPECT_EQ(state(conn)->next_send, state(conn)->oldest_unacked) << "released";
    }
    void round_trips(std::int32_t ms, int count) {
        for (int i = 0; i < count; ++i)
            round_trip(ms);
    }

    // Moves the clock on 1 ms at a time, pumping, until the waiting packet goes again; gives the
    // milliseconds from now to that resend (its wait plus 1: due strictly after the wait), or -1.
    std::int32_t next_resend() {
        for (std::int32_t elapsed = 1; elapsed <= 20000; ++elapsed) {
            ++fake_now;
            pump();
            if (std::optional<datagram> again = take(peer))
                return elapsed;
        }
        return -1;
    }

    // The wait of a packet sent once, measured on a fresh message; acknowledged afterwards.
    std::int32_t first_wait() {
        std::uint32_t sequence = send_now();
        std::int32_t wait = next_resend() - 1;
        put(peer, ack_packet(sequence));
        pump();
        return wait;
    }
};

TEST_F(AdaptiveTest, ANewMessageLeavesAtOnceAlsoInTheFirstSecond) {
    for (std::int32_t now : {0, 1, 999, 1000}) {
        SCOPED_TRACE(now);
        fake_now = now;
        std::uint32_t sequence = send_now();
        put(peer, ack_packet(sequence));
        pump();
    }
}

TEST_F(AdaptiveTest, BeforeAnyMeasurementTheWaitIsTheCeiling) {
    send_now();
    EXPECT_EQ(next_resend(), 1001);
    EXPECT_EQ(next_resend(), 1001) << "doubling stops at the ceiling";
}

TEST_F(AdaptiveTest, TheWaitFollowsARoundTripThatChanges) {
    struct phase {
        std::int32_t round_trip;
        std::int32_t low, high; // the wait once 60 samples have settled
    };
    // Settled, the deviation has shrunk to a few milliseconds: the wait is the round trip and the
    // floor's margin above it, wherever the round trip went.
    for (const phase &p : {phase{100, 120, 130}, phase{300, 320, 330}, phase{50, 70, 80}}) {
        SCOPED_TRACE(p.round_trip);
        round_trips(p.round_trip, 60);
        std::int32_t wait = first_wait();
        EXPECT_GE(wait, p.low);
        EXPECT_LE(wait, p.high);
    }
}

TEST_F(AdaptiveTest, AFreshRoundTripWaitsFourDeviationsMore) {
    round_trip(100); // first sample: deviation 50, wait 100 + 4 * 50
    EXPECT_EQ(first_wait(), 300);
}

// How fast the wait follows jitter: each sample moves the deviation a quarter of the way to the
// sample's distance from the smoothed round trip (and that an eighth of the way to the sample).
// A round trip that holds steady from the first sample brings the first wide wait down within a
// few samples; an ack much later than the one before widens the wait at once by about its
// lateness, so that the packets after it wait for acks as late.
TEST_F(AdaptiveTest, TheWaitFollowsJitterWithinAFewSamples) {
    struct jitter_case {
        const char *pattern;
        std::vector<std::int32_t> round_trips;
        std::int32_t low, high; // the wait of the next packet
    };
    const jitter_case cases[] = {
        // 300 after the first sample; then the deviation of 50 loses a quarter per sample.
        {"steady from the start", std::vector<std::int32_t>(8, 100), 120, 135},
        // Round trip 118, deviation 50 + (150 - 50) / 4 = 75: 118 + 4 * 75.
        {"the second ack 150 ms later", {100, 250}, 410, 425},
    };
    for (const jitter_case &c : cases) {
        SCOPED_TRACE(c.pattern);
        state(conn)->round_trip = {};
        for (std::int32_t ms : c.round_trips)
            round_trip(ms);
        std::int32_t wait = first_wait();
        EXPECT_GE(wait, c.low);
        EXPECT_LE(wait, c.high);
    }
}

TEST_F(AdaptiveTest, EachRepeatDoublesTheWaitUpToTheCeiling) {
    round_trips(100, 60);
    send_now();
    std::int32_t first = next_resend() - 1;
    ASSERT_GT(first, 0);
    std::int32_t expected = first;
    for (int repeat = 2; repeat <= 7; ++repeat) {
        expected = std::min(expected * 2, settings_.resend_rate);
        EXPECT_EQ(next_resend() - 1, expected) << "repeat " << repeat;
    }
    EXPECT_EQ(expected, settings_.resend_rate) << "the ceiling was reached";
}

TEST_F(AdaptiveTest, WithoutASampleEachResendBacksOffTheNextWaitsUntilOneComes) {
    round_trips(100, 60);
    const std::int32_t settled = first_wait(); // its ack comes after a resend: no sample
    ASSERT_GT(settled, 0);
    std::int32_t expected = settled;
    for (int resend = 1; resend <= 5; ++resend) {
        expected = std::min(expected * 2, settings_.resend_rate);
        EXPECT_EQ(first_wait(), expected) << "after " << resend << " resends without a sample";
    }
    round_trip(100); // a sample ends the back-off
    EXPECT_EQ(first_wait(), settled);
}

TEST_F(AdaptiveTest, OnlyPacketsSentOnceAreMeasured) {
    round_trips(100, 60);
    const std::int32_t settled = first_wait();
    // Packets resent and then acknowledged 1 ms later, many times over: were these samples, the
    // estimate would drop towards the floor.
    for (int i = 0; i < 20; ++i) {
        std::uint32_t sequence = send_now();
        ASSERT_GT(next_resend(), 0);
        fake_now += 1;
        put(peer, ack_packet(sequence));
        pump();
    }
    round_trip(100);
    EXPECT_EQ(first_wait(), settled);
}

TEST_F(AdaptiveTest, ResendsGoOldestFirstWhenTheWindowWraps) {
    // Numbers 1 to 10 are released, so 11 to 20 sit in slots 11 to 15 and then 0 to 4.
    round_trips(100, 10);
    for (int i = 0; i < 10; ++i)
        send_now();
    drain(peer);
    fake_now += settings_.resend_rate + 1;
    pump();
    std::vector<datagram> resent = drain(peer);
    ASSERT_EQ(resent.size(), 10u);
    for (std::uint32_t n = 0; n < 10; ++n)
        EXPECT_EQ(resent[n].data, data_packet(11 + n, "m")) << n;
}

TEST_F(AdaptiveTest, TheFloorAndTheCeilingHoldTheWait) {
    struct bound_case {
        std::int32_t ceiling, round_trip, samples, wait;
    };
    const bound_case cases[] = {
        {1000, 0, 60, adaptive_resend_floor},     // acknowledged within the same millisecond
        {1000, 3, 60, 3 + adaptive_resend_floor}, // the floor is the least margin too
        {300, 200, 1, 600}, // 200 + 4 * 100: the ceiling does not cut under the round trip
        {10, 5, 1, 5 + adaptive_resend_floor}, // the floor holds over a lower ceiling
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ceiling) + " / " + std::to_string(c.round_trip));
        settings_.resend_rate = c.ceiling;
        state(conn)->round_trip = {};
        round_trips(c.round_trip, c.samples);
        EXPECT_EQ(first_wait(), c.wait);
    }
}

TEST_F(AdaptiveTest, OffTheWaitIsTheRateWhateverTheRoundTrip) {
    round_trips(50, 20);
    settings_.resend_adaptive = 0;
    fake_now = 10000;
    ASSERT_EQ(zanvo_send_rdm(conn, "m", 1), 0);
    ASSERT_TRUE(take(peer)) << "past the rate since time 0: due at once";
    EXPECT_EQ(next_resend(), 1001);
    EXPECT_EQ(next_resend(), 1001);
}

// ---- exchanges under faults ----

class AdaptiveExchange : public FaultyExchange {};

// The client rides on the fault driver (its data and its acks meet the faults), the listener and
// the accepted conn on Local Host; both drivers' channels share Local Host's ports. Every message
// arrives once, in order, each way, and both windows drain.
TEST_P(AdaptiveExchange, EveryMessageArrivesOnceAndInOrderBothWays) {
    std::int32_t faulty = start_drivers(20260101u);
    ASSERT_NE(faulty, 0);

    side a(1, 2), b(2, 1);
    zanvo_conn *listener = connect_sides(faulty, a, b);
    ASSERT_NE(listener, nullptr);

    constexpr long total = 3000;
    ASSERT_GE(run_to_the_end(a, b, total, 2'000'000,
                             [] {
                                 fake_now += 5;
                                 return true;
                             }),
              0);
    EXPECT_EQ(a.received, total);
    EXPECT_EQ(b.received, total);
    EXPECT_EQ(a.outstanding(), 0);
    EXPECT_EQ(b.outstanding(), 0);
    EXPECT_EQ(state(a.conn)->congestion.in_flight, 0u) << "the bytes in flight add up";
    EXPECT_EQ(state(b.conn)->congestion.in_flight, 0u);
    EXPECT_GT(faults_seen().lost, total / 10);
    EXPECT_EQ(zanvo_closeconn(a.conn), 0);
    EXPECT_EQ(zanvo_closeconn(b.conn), 0);
    EXPECT_EQ(zanvo_closeconn(listener), 0);
}

constexpr conn_settings built_in{16, 16, 1000, 0};
constexpr conn_settings adaptive_wide{256, 256, 200, 1};
// Congestion control, adaptive timing with it.
constexpr conn_settings controlled{
    .outqueue_size = 256, .inqueue_size = 256, .resend_rate = 1000, .congestion_control = 1};
constexpr fault_profile lossy{.loss = 0.2, .duplicate = 0.05, .reorder = 0.05};

INSTANTIATE_TEST_SUITE_P(
    Peers, AdaptiveExchange,
    ::testing::Values(exchange_case{"AdaptiveBothSides", adaptive_wide, adaptive_wide, lossy},
                      exchange_case{"AdaptiveOverTheFaults", adaptive_wide, built_in, lossy},
                      exchange_case{"BuiltInOverTheFaults", built_in, adaptive_wide, lossy},
                      exchange_case{"ControlledBothSides", controlled, controlled, lossy},
                      exchange_case{"ControlledOverTheFaults", controlled, built_in, lossy}),
    exchange_label);

} // namespace
} // namespace zanvo::test
