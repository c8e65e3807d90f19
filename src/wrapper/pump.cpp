#include "base/hooks.h"
#include "channels/channels.h"
#include "heap/memory.h"
#include "wrapper/congestion.h"
#include "wrapper/liveness.h"
#include "wrapper/sequence.h"
#include "wrapper/transport.h"
#include "wrapper/wrapper_state.h"

#include <cstring>

namespace zanvo {

namespace {

// When each unacknowledged packet of one pump is due. Fixed: strictly more than the rate since it
// last went, a packet never sent counting as sent at time 0. Adaptive: a packet never sent goes
// at once, a sent one once strictly more than its resend_wait has passed. Under congestion
// control (adaptive timing too) a packet never sent waits until the window admits it.
struct resend_clock {
    std::int32_t now;
    std::int32_t rate;
    bool adaptive;
    std::int32_t base_wait; // adaptive only
    std::uint32_t backoff;  // adaptive only, as the pump began
    bool first_resend;      // a packet sent once went again after its wait in this pump
    bool congestion;        // congestion control on

    // Whether the slot goes now; `timed_out` tells a resend whose wait ran out (which backs the
    // conn's waits off) from one found lost by the acknowledgements (which does not: the
    // acknowledgements show that the round trip is being measured).
    bool due(const wrapper_state *state, const out_slot &slot, bool &timed_out) const {
        timed_out = false;
        if (!adaptive)
            return resend_due(now, slot.last_sent, rate);
        if (slot.sends == 0)
            return !congestion || window_admits(state->congestion);
        if (congestion && found_lost(state->congestion, state->round_trip, slot.last_sent))
            return true;
        timed_out = true;
        return resend_due(now, slot.last_sent, resend_wait(base_wait, slot.sends, backoff, rate));
    }
};

void resend_range(wrapper_state *state, std::uint32_t from, std::uint32_t to, resend_clock &clock) {
    for (std::uint32_t i = from; i < to; ++i) {
        out_slot &slot = state->out_queue[i];
        bool timed_out = false;
        if (!slot.packet || slot.acknowledged || !clock.due(state, slot, timed_out))
            continue;
        conn_send(state, slot.packet, slot.length + sequence_size);
        if (slot.sends == 0)
            congestion_sent(state->congestion, slot.sequence, wire_bytes(slot.length));
        else if (slot.sends == 1 && clock.congestion)
            congestion_lost(state->congestion, state->round_trip, slot.sequence, slot.last_sent,
                            clock.now);
        clock.first_resend = clock.first_resend || (slot.sends == 1 && timed_out);
        slot.last_sent = clock.now;
        if (slot.sends != UINT16_MAX)
            ++slot.sends;
    }
}

// Visits the occupied slots: only the window's numbers hold packets, so only their slots are looked
// at, one run of indexes, or two when the window wraps round the end of the array. Fixed timing
// goes in index order. Adaptive timing goes oldest first: a window far wider than what the path
// or the peer's queue holds at once would otherwise, once wrapped, send its newest packets first
// each time, and the oldest, which the peer's receiving window waits for, would be the ones
// dropped every time.
void resend_due_packets(wrapper_state *state, resend_clock &clock) {
    std::uint64_t held = widen(state->next_send) - widen(state->oldest_unacked);
    if (held == 0)
        return;
    std::uint32_t size = state->outqueue_size;
    std::uint32_t first = slot_of(state->oldest_unacked, size);
    std::uint64_t end = first + held;
    if (end <= size) {
        resend_range(state, first, static_cast<std::uint32_t>(end), clock);
    } else if (clock.adaptive) {
        resend_range(state, first, size, clock);
        resend_range(state, 0, static_cast<std::uint32_t>(end - size), clock);
    } else {
        resend_range(state, 0, static_cast<std::uint32_t>(end - size), clock);
        resend_range(state, first, size, clock);
    }
}

// Keeps a data packet that lies in or below the receiving window and acknowledges it, repeats
// included. One beyond the window, or one that cannot be stored, is dropped unanswered.
void take_data(wrapper_state *state, const unsigned char *datagram, std::int32_t length) {
    std::uint32_t sequence = get_le32(datagram);
    std::uint64_t expected = widen(state->next_expected);
    if (sequence >= expected + state->in_window)
        return;
    if (sequence >= expected) {
        if (!make_room_to_hold(state, sequence))
            return; // as without memory for the payload
        in_slot &slot = state->in_queue[slot_of(sequence, state->inqueue_size)];
        if (!slot.data) {
            std::int32_t payload = length - sequence_size;
            auto *data = static_cast<unsigned char *>(mem_alloc(static_cast<std::size_t>(payload)));
            if (!data)
                return; // the sender's resend brings it again
            std::memcpy(data, datagram + sequence_size, static_cast<std::size_t>(payload));
            slot.data = data;
            ++state->held;
            slot.length = payload;
        }
    }
    unsigned char ack[ack_packet_size] = {};
    std::memcpy(ack + sequence_size, datagram, sequence_size);
    conn_send(state, ack, ack_packet_size);
}

// Marks a queued packet acknowledged and releases the run of acknowledged packets that starts the
// sending window. Numbers outside the window (older ones, 0 from a late connect reply, and ones
// never sent) are ignored: an ack for a number never sent would otherwise mark the older packet
// sharing its slot, which then would never be resent. With adaptive resends the first ack of a
// packet sent once is a round-trip sample, taken against the pump's clock reading.
void take_ack(wrapper_state *state, const unsigned char *datagram, const resend_clock &clock) {
    std::uint32_t sequence = get_le32(datagram + sequence_size);
    if (sequence < widen(state->oldest_unacked) || sequence >= widen(state->next_send))
        return;
    std::uint32_t size = state->outqueue_size;
    out_slot &acked = state->out_queue[slot_of(sequence, size)];
    if (!acked.acknowledged && acked.sends > 0) {
        std::int32_t sample = -1;
        if (clock.adaptive && acked.sends == 1) {
            std::uint32_t elapsed =
                static_cast<std::uint32_t>(clock.now) - static_cast<std::uint32_t>(acked.last_sent);
            add_round_trip_sample(state->round_trip, elapsed);
            sample = elapsed > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(elapsed);
        }
        congestion_acked(state->congestion, state->round_trip, sequence, wire_bytes(acked.length),
                         acked.last_sent, sample, clock.now, clock.congestion);
    }
    acked.acknowledged = 1;
    if (sequence != state->oldest_unacked)
        return;
    std::uint32_t index = slot_of(sequence, size);
    for (std::uint32_t n = 0; n < size; ++n) {
        out_slot &slot = state->out_queue[index];
        if (!slot.packet || !slot.acknowledged)
            break;
        mem_free(slot.packet);
        slot.packet = nullptr;
        ++state->oldest_unacked; // past the last number it reads 0, as next_send does
        index = index + 1 == size ? 0 : index + 1;
    }
}

// Byte for byte up to the terminator. Address texts are a few characters long, where a plain loop
// is several times quicker than the library's strcmp.
bool same_text(const char *a, const char *b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

} // namespace

// The clock is read only when the sending window holds something: nothing else in the pump uses
// the reading (an ack outside the window is ignored before its time could matter). A conn that is
// not connected takes nothing off its channel: no datagram would count there, and poll_connect
// and poll_listen look for theirs on it.
void pump(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    liveness_watch watch = watch_liveness(conn);
    if (watch.lost)
        return;           // sends nothing, ever
    resend_clock clock{}; // with an empty window: a pump of an idle conn reads no settings either
    if (state->next_send != state->oldest_unacked) {
        const conn_settings &settings = settings_of(conn->driver);
        bool congestion = settings.congestion_control != 0;
        bool adaptive = congestion || settings.resend_adaptive != 0;
        clock = resend_clock{watch.on ? watch.now : time_hook(),
                             settings.resend_rate,
                             adaptive,
                             0,
                             0,
                             false,
                             congestion};
        if (clock.adaptive) {
            clock.base_wait = base_resend_wait(state->round_trip, clock.rate);
            clock.backoff = state->round_trip.backoff;
        }
        resend_due_packets(state, clock);
        if (clock.adaptive && clock.first_resend)
            back_off(state->round_trip);
    }
    if (conn->state != conn_connected)
        return;

    unsigned char datagram[receive_buffer_size];
    char sender[address_field_size];
    for (int attempt = 0; attempt < receives_per_call; ++attempt) {
        sender[0] = '\0';
        std::int32_t got = channel_receive(state->channel, datagram, receive_buffer_size, sender);
        // Nothing more is waiting. A datagram too long for the buffer (-1 with a sender) and an
        // empty one use up their attempt like any other that does not count.
        if (nothing_waiting(got, sender))
            break;
        if (conn->peer_address[0] == '\0' || !same_text(sender, conn->peer_address))
            continue;
        if (got < sequence_size || got > receive_buffer_size)
            continue;
        if (hear(state, watch, datagram, got)) {
            if (state->liveness.lost != conn_live)
                return; // its peer said farewell
            continue;
        }
        if (state->answers_repeats && got == connect_packet_size &&
            std::memcmp(datagram, state->connect_packet, connect_packet_size) == 0) {
            channel_send(state->channel, connect_reply, connect_reply_size);
            continue;
        }
        if (get_le32(datagram) != 0) {
            if (got > sequence_size)
                take_data(state, datagram, got);
        } else if (got == ack_packet_size) {
            take_ack(state, datagram, clock);
        }
    }
    keep_alive(state, watch);
}

} // namespace zanvo
