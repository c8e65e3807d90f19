// Adaptive resend timing: how long an unacknowledged packet waits before it goes again when a
// driver's conn settings turn resend_adaptive (or congestion_control) on.
//
// Each conn keeps a smoothed round trip and its mean deviation, fed by the acknowledgements of
// packets sent exactly once (the ack of a resent packet may answer either transmission, so it
// says nothing about the round trip). The base wait is the round trip plus four deviations, and
// at least adaptive_resend_floor more than the round trip; before the first measurement it is
// the ceiling (the driver's resend_rate), or the floor where that is lower. A packet never sent is
// due at once; a packet sent n times waits the base doubled n - 1 times. The ceiling bounds only
// that doubling: no wait is cut below the base, so a round trip longer than the ceiling is still
// waited for and every packet does not go twice.
//
// Only samples can move the estimate, so a round trip that grows past the wait would never be
// seen: every packet would go again before its ack came. So the conn also backs off: each pump
// that resends a packet for the first time doubles the wait of every packet once more (a packet
// waits the base doubled max(n - 1, backoff) times), until the next sample ends the back-off.
#pragma once

#include "base/driver_record.h"

#include <cstdint>

namespace zanvo {

// Fixed point, as in the classic estimator: smoothed round trip times 8, deviation times 4, so
// that the gains 1/8 and 1/4 are shifts and the wait srtt + 4 * deviation is srtt8 / 8 + var4.
struct round_trip_estimate {
    std::int64_t srtt8;
    std::int64_t var4;
    bool measured;
    std::uint32_t backoff; // doublings owed to resends since the last sample
};

inline constexpr std::uint32_t most_backoff = 31; // past it every wait is the ceiling anyway

// Takes one round-trip sample in milliseconds.
inline void add_round_trip_sample(round_trip_estimate &e, std::uint32_t sample) {
    // Held at 2^31 - 1, so that the fixed-point sums below stay far from overflow.
    std::int64_t m = sample > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int64_t>(sample);
    e.backoff = 0;
    if (!e.measured) {
        e.srtt8 = m * 8;
        e.var4 = m * 2; // a first deviation of half the sample
        e.measured = true;
        return;
    }
    std::int64_t delta = m - e.srtt8 / 8;
    e.srtt8 += delta;
    e.var4 += (delta < 0 ? -delta : delta) - e.var4 / 4;
}

// The base wait: srtt + 4 * deviation, at least srtt + the floor; the ceiling (at least the
// floor) before any sample. Held at 2^31 - 1.
inline std::int32_t base_resend_wait(const round_trip_estimate &e, std::int32_t ceiling) {
    std::int64_t wait = ceiling;
    if (e.measured)
        wait = e.srtt8 / 8 + (e.var4 > adaptive_resend_floor ? e.var4 : adaptive_resend_floor);
    if (wait < adaptive_resend_floor)
        wait = adaptive_resend_floor;
    return wait < 0x7FFFFFFF ? static_cast<std::int32_t>(wait) : 0x7FFFFFFF;
}

// The wait of a packet sent `sends` times (1 or more) under `backoff`: the base doubled
// max(sends - 1, backoff) times, the doubling stopped at the ceiling; never below the base.
inline std::int32_t resend_wait(std::int32_t base, std::uint32_t sends, std::uint32_t backoff,
                                std::int32_t ceiling) {
    std::uint32_t doublings = sends - 1 > backoff ? sends - 1 : backoff;
    std::int64_t wait = base;
    for (std::uint32_t n = 0; n < doublings && wait < ceiling; ++n)
        wait *= 2;
    if (wait > ceiling)
        wait = ceiling > base ? ceiling : base;
    return static_cast<std::int32_t>(wait);
}

// After a pump that resent some packet for the first time.
inline void back_off(round_trip_estimate &e) {
    if (e.backoff < most_backoff)
        ++e.backoff;
}

} // namespace zanvo
