#include "wrapper/liveness.h"

#include "base/hooks.h"
#include "wrapper/sequence.h"
#include "wrapper/wrapper_state.h"

#include <cstdint>
#include <cstring>

namespace zanvo {

namespace {

bool liveness_on(const conn_settings &settings) {
    return settings.keepalive > 0 || settings.timeout > 0 || settings.farewell != 0;
}

// Both ends hold the handshake's connect packet: the client made it, the listener kept the one
// it accepted.
std::uint32_t connect_id_of(const wrapper_state *state) {
    return get_be32(state->connect_packet + sizeof connect_magic);
}

void send_liveness(wrapper_state *state, const liveness_tag &tag) {
    unsigned char packet[liveness_packet_size];
    write_liveness_packet(packet, tag, connect_id_of(state));
    conn_send(state, packet, liveness_packet_size);
}

// Modulo 2^32, as the resend clock: the elapsed time keeps working when the count wraps.
std::uint32_t elapsed(std::int32_t now, std::int32_t since) {
    return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(since);
}

// Sends the keep-alive; true when the peer is bound to answer it.
bool send_keep_alive(wrapper_state *state, std::int32_t now) {
    if (widen(state->oldest_unacked) > 1) {
        // The last packet released: the peer stored or delivered it, so it takes this as a repeat.
        unsigned char repeat[sequence_size + 1] = {};
        put_le32(repeat, state->oldest_unacked - 1);
        conn_send(state, repeat, sizeof repeat);
        return true;
    }
    if (state->next_send != state->oldest_unacked) {
        // Number 1, still in flight: inside every receiving window, so it is acknowledged. A
        // transmission like any resend: its ack is no round-trip sample, and its wait starts anew.
        out_slot &slot = state->out_queue[slot_of(state->oldest_unacked, state->outqueue_size)];
        conn_send(state, slot.packet, slot.length + sequence_size);
        slot.last_sent = now;
        if (slot.sends != UINT16_MAX)
            ++slot.sends;
        return true;
    }
    send_liveness(state, probe_tag);
    return state->liveness.probes_answered != 0;
}

} // namespace

std::int32_t conn_send(wrapper_state *state, const void *data, std::int32_t length) {
    state->liveness.sent = 1;
    return channel_send(state->channel, data, length);
}

liveness_watch watch_liveness(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    liveness_watch watch{false, state->liveness.lost != conn_live, 0, nullptr};
    if (watch.lost || conn->state != conn_connected)
        return watch;
    const conn_settings &settings = settings_of(conn->driver);
    if (!liveness_on(settings))
        return watch;
    watch.on = true;
    watch.now = time_hook();
    watch.settings = &settings;
    liveness_state &live = state->liveness;
    if (!live.started) {
        live.started = 1;
        live.last_sent = live.silence_from = watch.now;
    }
    live.sent = 0;
    return watch;
}

bool hear(wrapper_state *state, const liveness_watch &watch, const unsigned char *datagram,
          std::int32_t length) {
    if (!watch.on)
        return false;
    liveness_state &live = state->liveness;
    bool tagged = length == liveness_packet_size && get_le32(datagram) == 0;
    if (tagged && get_be32(datagram + 8) != connect_id_of(state))
        return true; // another conn's, from the same address: not this peer's word
    live.silence_from = watch.now;
    live.awaiting = 0;
    if (!tagged)
        return false;
    const unsigned char *tag = datagram + 4;
    if (std::memcmp(tag, probe_tag, sizeof probe_tag) == 0) {
        live.probes_answered = 1; // it sends them, so it answers them
        send_liveness(state, answer_tag);
    } else if (std::memcmp(tag, answer_tag, sizeof answer_tag) == 0) {
        live.probes_answered = 1;
    } else if (std::memcmp(tag, farewell_tag, sizeof farewell_tag) == 0 &&
               watch.settings->farewell) {
        live.lost = conn_lost_closed;
    }
    return true;
}

void keep_alive(wrapper_state *state, const liveness_watch &watch) {
    if (!watch.on)
        return;
    liveness_state &live = state->liveness;
    if (live.sent)
        live.last_sent = watch.now;
    if (live.lost != conn_live)
        return; // a farewell in this pump
    const conn_settings &settings = *watch.settings;
    bool waiting = state->next_send != state->oldest_unacked || live.awaiting;
    if (waiting && !live.waiting)
        live.silence_from = watch.now;
    if (waiting && settings.timeout > 0 &&
        elapsed(watch.now, live.silence_from) > static_cast<std::uint32_t>(settings.timeout)) {
        live.lost = conn_lost_silent;
        return;
    }
    if (settings.keepalive > 0 &&
        elapsed(watch.now, live.last_sent) > static_cast<std::uint32_t>(settings.keepalive)) {
        bool asks = send_keep_alive(state, watch.now);
        live.last_sent = watch.now;
        if (asks) {
            if (!waiting)
                live.silence_from = watch.now;
            live.awaiting = 1;
            waiting = true;
        }
    }
    live.waiting = waiting ? 1 : 0;
}

std::int32_t conn_liveness(const wrapper_state *state) {
    return state->liveness.lost;
}

void say_farewell(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    if (conn->state != conn_connected || state->liveness.lost != conn_live ||
        conn->peer_address[0] == '\0' || !settings_of(conn->driver).farewell)
        return;
    send_liveness(state, farewell_tag);
}

} // namespace zanvo
