// Congestion control of a conn whose driver's settings turn congestion_control on: a sending
// window in bytes on the wire that bounds what the conn's sent packets that still wait for their
// acknowledgement may add up to.
//
// The shape is NewReno's (slow start, one full-size packet more per round trip, one halving per
// window of losses, back to the smallest window after a stall), counted in bytes as TCP counts
// them, so that a stream of small messages takes a byte share of a bottleneck beside a TCP flow,
// not a packet share. Two changes come from the queueing delay, the smoothed round trip less the
// least one seen:
//   - Slow start ends once that delay passes a threshold (queue_threshold), before the queue
//     overflows, not only at the first loss.
//   - A loss counts as congestion only when the queue has grown past that threshold. Below it the
//     path shows no queue, so the loss is taken for random loss: the window stays, and grows by a
//     quarter per round trip until a queue shows, then by one full-size packet per round trip.
// Resends are not held back by the window: each replaces a packet the path lost (or that is
// late), which the window counts already.
//
// Losses are found as soon as the acknowledgements tell them: a packet whose last transmission
// is older, by more than a reordering allowance, than the newest transmission that has been
// acknowledged is taken for lost and goes again at once, not after its resend wait (the rule of
// TCP's RACK, RFC 8985, which the per-packet acknowledgements here make exact). A resent packet's
// acknowledgement counts for its last transmission once it comes at least the least round trip
// after it. So a lost packet, and a resend lost again, holds the window for about a round trip,
// not for its backed-off waits.
#pragma once

#include "wrapper/resend_timer.h"

#include <cstdint>

namespace zanvo {

struct congestion_state {
    std::uint32_t window;           // bytes allowed in flight, at least smallest_window
    std::uint32_t slow_start_limit; // below it the window doubles per round trip
    std::uint32_t credit;           // bytes acknowledged towards the next full-size packet
    std::uint32_t in_flight;        // bytes of the packets sent and not yet acknowledged
    std::uint32_t sent_up_to;       // one past the highest number sent so far
    std::uint32_t filled_up_to;     // one past the last number whose sending filled the window
    std::uint32_t recovery_end;     // losses of numbers below it belong to the last decrease
    std::int32_t least_round_trip;  // ms, the least smoothed round trip of the last period or two
    std::int32_t period_least;      // ms, the least smoothed round trip since period_start
    std::int32_t period_start;      // time_hook reading
    std::int32_t last_ack;          // time_hook reading of the last acknowledgement
    std::int32_t newest_delivered;  // latest sending time known acknowledged (congestion_acked)
    bool measured;                  // least_round_trip and the period hold samples
    bool acked;                     // last_ack and newest_delivered hold readings
};

// What a packet costs on the wire beside the Wrapper's datagram: the IPv4 and UDP headers.
inline constexpr std::uint32_t datagram_overhead = 28;
// A full-size packet on the wire (an Ethernet frame's IP packet): the unit of growth.
inline constexpr std::uint32_t full_packet = 1500;
inline constexpr std::uint32_t initial_window = 10 * full_packet; // as TCP's initial window
inline constexpr std::uint32_t smallest_window = 2 * full_packet;
inline constexpr std::uint32_t largest_window = 1u << 30;
// The least round trip is the least of the last period of this many ms or two, so that a path
// that became slower for good (a new route) is not read as a queue for ever.
inline constexpr std::int32_t least_round_trip_period = 30000;

// The wire cost the window counts for a data packet of `payload` bytes.
inline std::uint32_t wire_bytes(std::int32_t payload) {
    return static_cast<std::uint32_t>(payload) + 4 + datagram_overhead;
}

// The state of a conn that has sent nothing yet.
congestion_state fresh_congestion();

// Whether a packet last sent at `last_sent` is lost by what the acknowledgements tell.
bool found_lost(const congestion_state &c, const round_trip_estimate &round_trip,
                std::int32_t last_sent);

// Whether a packet never sent may leave now. One packet may take the window past its size, so a
// message larger than the window still goes, alone.
inline bool window_admits(const congestion_state &c) {
    return c.in_flight < c.window;
}

// Queueing delay in ms above which the path is taken to hold a queue: an eighth of the least
// round trip, between 4 and 16 ms, and two mean deviations more, so that a path whose round
// trip jitters is not read as holding a queue.
std::int32_t queue_threshold(const congestion_state &c, const round_trip_estimate &round_trip);
// The queueing delay the estimate shows now, 0 before any sample.
std::int32_t queueing_delay(const congestion_state &c, const round_trip_estimate &round_trip);

// A packet numbered `sequence` of `bytes` on the wire left for the first time. Counted whether or
// not the controller is on, so that turning it on finds the count true.
void congestion_sent(congestion_state &c, std::uint32_t sequence, std::uint32_t bytes);

// The first acknowledgement of packet `sequence` of `bytes`, which was sent: `sample` is its
// round trip in ms when the estimate took one (a packet sent once, at `last_sent`), else -1;
// the estimate has taken it already. With `active` off only the count moves. Packets sent before
// the last decrease do not widen the window: they belong to the window that met the loss.
void congestion_acked(congestion_state &c, const round_trip_estimate &round_trip,
                      std::uint32_t sequence, std::uint32_t bytes, std::int32_t last_sent,
                      std::int32_t sample, std::int32_t now, bool active);

// A packet numbered `sequence`, sent once at `last_sent`, goes again at `now`: it is taken for
// lost. When no acknowledgement at all came while it waited, the path has stalled and the window
// falls to the smallest, whatever the delay showed.
void congestion_lost(congestion_state &c, const round_trip_estimate &round_trip,
                     std::uint32_t sequence, std::int32_t last_sent, std::int32_t now);

} // namespace zanvo
