// Adaptive resend timing: how long an unacknowledged packet waits before it goes again when a
// driver's conn settings turn resend_adaptive on.
//
// Each conn keeps a smoothed round trip and its mean deviation, fed by the acknowledgements of
// packets sent exactly once (the ack of a resent packet may answer either transmission, so it
// says nothing about the round trip). A packet sent once waits the round trip plus four
// deviations, held between adaptive_resend_floor and the ceiling (the driver's resend_rate); each
// further resend of it doubles its wait, up to the ceiling. Before the first measurement the
// wait is the ceiling. A packet never sent is due at once.
#pragma once

#include <cstdint>

namespace zanvo {

// The shortest wait: below it a peer whose host pumps a few milliseconds late would get every
// packet twice.
inline constexpr std::int32_t adaptive_resend_floor = 20;

// Fixed point, as in the classic estimator: smoothed round trip times 8, deviation times 4, so
// that the gains 1/8 and 1/4 are shifts and the wait srtt + 4 * deviation is srtt8 / 8 + var4.
struct round_trip_estimate {
    std::int64_t srtt8;
    std::int64_t var4;
    bool measured;
};

// Takes one round-trip sample in milliseconds.
inline void add_round_trip_sample(round_trip_estimate &e, std::uint32_t sample) {
    // A sample beyond any wait the ceiling allows changes nothing but must not overflow.
    std::int64_t m = sample > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int64_t>(sample);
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

// The wait of a packet sent once: srtt + 4 * deviation between the floor and the ceiling, the
// ceiling before any sample. A ceiling below the floor wins; a negative one (every packet due at
// each pump, as with a fixed negative rate) stays as it is.
inline std::int32_t first_resend_wait(const round_trip_estimate &e, std::int32_t ceiling) {
    if (!e.measured || ceiling <= adaptive_resend_floor)
        return ceiling;
    std::int64_t wait = e.srtt8 / 8 + e.var4;
    if (wait < adaptive_resend_floor)
        wait = adaptive_resend_floor;
    return wait < ceiling ? static_cast<std::int32_t>(wait) : ceiling;
}

// The wait of a packet sent `sends` times (1 or more): the first wait doubled per resend, up to
// the ceiling.
inline std::int32_t resend_wait(std::int32_t first, std::uint32_t sends, std::int32_t ceiling) {
    if (first < 0)
        return first;
    std::int64_t wait = first;
    for (std::uint32_t n = 1; n < sends && wait < ceiling; ++n)
        wait *= 2;
    return wait < ceiling ? static_cast<std::int32_t>(wait) : ceiling;
}

} // namespace zanvo
