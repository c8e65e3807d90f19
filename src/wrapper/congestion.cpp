#include "wrapper/congestion.h"

namespace zanvo {

namespace {

// Milliseconds from `then` to `now` on the 32-bit clock.
std::uint32_t since(std::int32_t now, std::int32_t then) {
    return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(then);
}

// Whether reading a comes after reading b on the 32-bit clock.
bool later(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                     static_cast<std::uint32_t>(b)) > 0;
}

void widen_window(congestion_state &c, std::uint32_t bytes) {
    c.window = bytes < largest_window - c.window ? c.window + bytes : largest_window;
}

// The least smoothed round trip over the last period or two (a windowed minimum in two halves).
// The smoothed one, not the least sample: on a path whose round trip jitters, the least sample
// lies far below what the round trip is without a queue, and every loss would read as congestion.
void take_least(congestion_state &c, std::int32_t sample, std::int32_t now) {
    if (!c.measured) {
        c.least_round_trip = c.period_least = sample;
        c.period_start = now;
        c.measured = true;
        return;
    }
    if (sample < c.least_round_trip)
        c.least_round_trip = sample;
    if (sample < c.period_least)
        c.period_least = sample;
    if (since(now, c.period_start) > static_cast<std::uint32_t>(least_round_trip_period)) {
        c.least_round_trip = c.period_least;
        c.period_least = sample;
        c.period_start = now;
    }
}

} // namespace

congestion_state fresh_congestion() {
    congestion_state c{};
    c.window = initial_window;
    c.slow_start_limit = largest_window;
    c.sent_up_to = 1;
    return c;
}

std::int32_t queue_threshold(const congestion_state &c, const round_trip_estimate &round_trip) {
    std::int32_t threshold = c.measured ? c.least_round_trip / 8 : 0;
    threshold = threshold < 4 ? 4 : threshold > 16 ? 16 : threshold;
    std::int64_t deviations = round_trip.measured ? round_trip.var4 / 2 : 0; // two of them
    return deviations < 0x7FFFFF ? threshold + static_cast<std::int32_t>(deviations) : 0x7FFFFF;
}

std::int32_t queueing_delay(const congestion_state &c, const round_trip_estimate &round_trip) {
    if (!c.measured || !round_trip.measured)
        return 0;
    std::int64_t delay = round_trip.srtt8 / 8 - c.least_round_trip;
    return delay <= 0 ? 0 : delay > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(delay);
}

void congestion_sent(congestion_state &c, std::uint32_t sequence, std::uint32_t bytes) {
    c.in_flight += bytes;
    if (c.in_flight >= c.window)
        c.filled_up_to = sequence + 1;
    if (sequence >= c.sent_up_to)
        c.sent_up_to = sequence + 1; // past the last number it reads 0, as next_send does
}

bool found_lost(const congestion_state &c, const round_trip_estimate &round_trip,
                std::int32_t last_sent) {
    if (!c.acked || !round_trip.measured)
        return false;
    // A quarter of the round trip and one deviation: frames that overtake each other by less
    // than that do not make a packet go twice.
    std::int64_t allowance = round_trip.srtt8 / 32 + round_trip.var4 / 4;
    auto newer = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.newest_delivered) -
                                           static_cast<std::uint32_t>(last_sent));
    return newer > allowance;
}

void congestion_acked(congestion_state &c, const round_trip_estimate &round_trip,
                      std::uint32_t sequence, std::uint32_t bytes, std::int32_t last_sent,
                      std::int32_t sample, std::int32_t now, bool active) {
    c.in_flight = bytes < c.in_flight ? c.in_flight - bytes : 0;
    // The ack of a resent packet may answer an earlier transmission; it answers the last one
    // when it came at least the least round trip after it, sooner than any earlier one could
    // have been answered late (RACK's rule). Without it a tail of resends, with nothing new
    // sent after them, would find no loss among themselves and wait out their backed-off waits.
    bool last_transmission =
        sample >= 0 ||
        (c.measured && since(now, last_sent) >= static_cast<std::uint32_t>(c.least_round_trip));
    if (last_transmission && (!c.acked || later(last_sent, c.newest_delivered)))
        c.newest_delivered = last_sent;
    else if (!c.acked)
        c.newest_delivered = last_sent - 1; // nothing known newer than it
    c.last_ack = now;
    c.acked = true;
    if (sample >= 0 && round_trip.measured)
        take_least(c, static_cast<std::int32_t>(round_trip.srtt8 / 8), now);
    // Grow only on packets that the window held back, sent up to the one that filled it: a conn
    // that sends less than its window (a game's few messages a frame) keeps the window it has
    // proved.
    if (!active || sequence >= c.filled_up_to || sequence < c.recovery_end)
        return;
    bool queue = queueing_delay(c, round_trip) > queue_threshold(c, round_trip);
    if (c.window < c.slow_start_limit) {
        if (!queue) {
            widen_window(c, bytes);
            return;
        }
        c.slow_start_limit = c.window;
    }
    if (!queue) {
        widen_window(c, bytes / 4);
        return;
    }
    c.credit += bytes;
    if (c.credit >= c.window) {
        c.credit = 0;
        widen_window(c, full_packet);
    }
}

void congestion_lost(congestion_state &c, const round_trip_estimate &round_trip,
                     std::uint32_t sequence, std::int32_t last_sent, std::int32_t now) {
    bool stalled = !c.acked || since(now, c.last_ack) >= since(now, last_sent);
    if (stalled) {
        if (c.window > smallest_window)
            c.slow_start_limit = c.window / 2 > smallest_window ? c.window / 2 : smallest_window;
        c.window = smallest_window;
        c.credit = 0;
        c.recovery_end = c.sent_up_to;
        return;
    }
    if (sequence < c.recovery_end)
        return; // the losses of one window are answered once
    if (queueing_delay(c, round_trip) <= queue_threshold(c, round_trip)) {
        // Random loss, as far as the delay tells: no decrease, but no more doubling either.
        if (c.slow_start_limit > c.window)
            c.slow_start_limit = c.window;
        return;
    }
    c.window = c.window / 2 > smallest_window ? c.window / 2 : smallest_window;
    c.slow_start_limit = c.window;
    c.credit = 0;
    c.recovery_end = c.sent_up_to;
}

} // namespace zanvo
