#include "wrapper/handshake.h"

#include "base/hooks.h"
#include "channels/channels.h"
#include "conns/conns.h"
#include "heap/memory.h"
#include "platform/platform.h"
#include "wrapper/peers.h"
#include "wrapper/transport.h"
#include "wrapper/wrapper_driver.h"
#include "wrapper/wrapper_state.h"

#include <atomic>
#include <cstring>

namespace zanvo {

namespace {

// Seeded from the system's random source by the first init of each load of the library, so that a
// restarted process does not send the ids of its former self, which a listener still holding that
// peer would take for repeats. Never reset: consecutive connects differ by one. Seeded by init
// rather than at load, where Windows holds its loader lock; init overlaps no other call.
std::atomic<std::uint32_t> connect_id_counter{0};
bool connect_ids_seeded = false;

// A listener's socket that its accepted conns share gives it the connect packets; everything
// else goes by sender to the conns. A peer of this wire sends 8 zero bytes only as a listener's
// reply: an ack's sequence number, copied from a data packet, is never 0.
constexpr listen_rules listening_rules{is_connect_packet, is_connect_reply, receive_buffer_size};

// A state with fresh queues for a conn of the driver; null when memory is short.
wrapper_state *make_state(const driver_record *driver) {
    auto *state = mem_new<wrapper_state>();
    if (state && create_queues(state, driver) != 0) {
        mem_free(state);
        return nullptr;
    }
    return state;
}

void drop_state(wrapper_state *state) {
    release_queues(state);
    mem_free(state);
}

// Finds or adds the peer and answers it from its channel. A fresh peer's channel and entry go to
// state, for the conn the poll makes.
peer_outcome answer_peer(wrapper_state *listener, wrapper_state *state, const char *sender,
                         std::uint32_t id) {
    // The entry's channel may be closed at any moment by the conn made for it.
    lock_guard hold(conn_list_lock());
    peer_entry *entry = nullptr;
    peer_outcome outcome = find_or_add_peer(listener, sender, id, &entry);
    if (outcome == peer_outcome::fresh) {
        // No other thread has the channel yet.
        channel_assign_target(entry->channel, sender);
        state->channel = entry->channel;
        state->answers_repeats = std::strcmp(channel_local_address(entry->channel),
                                             channel_local_address(listener->channel)) == 0;
        state->accepted_by = entry;
        entry->owner = state;
    }
    // A known peer's channel belongs to a conn that may be busy on another thread, so the
    // listener only sends on it and writes nothing of it. Its target is the sender already: the
    // entry's address is the very text it was assigned from, and an assignment depends on the
    // text alone. A driver's send only reads the channel (over UDP two threads may send on one
    // socket at once; Local Host sends under its lock).
    if (outcome != peer_outcome::failed)
        channel_send(entry->channel, connect_reply, connect_reply_size);
    return outcome;
}

} // namespace

void seed_connect_ids() {
    if (connect_ids_seeded)
        return;
    connect_id_counter.store(platform::random_u32());
    connect_ids_seeded = true;
}

std::uint32_t next_connect_id() {
    return connect_id_counter.load();
}

std::int32_t wrapper_openconn(conn_record *conn, const char *binding) {
    conn->peer_address[0] = '\0';
    auto *state = mem_new<wrapper_state>();
    if (!state)
        return 1;
    if (create_queues(state, conn->driver) != 0) {
        mem_free(state);
        return 2;
    }
    state->channel = channel_open(conn->driver_id, binding);
    if (!state->channel) {
        drop_state(state);
        return 3;
    }
    conn->driver_data = state;
    return 0;
}

std::int32_t wrapper_closeconn(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    // Runs under conn_lock (conn_close), as does the listener's look-up of its peers: the entry,
    // whose only other user is that look-up, is never seen half cleared.
    if (peer_entry *entry = state->accepted_by)
        forget_peer(entry);
    say_farewell(conn);
    channel_close(state->channel);
    release_queues(state);
    release_peers(state);
    mem_free(state);
    conn->driver_data = nullptr;
    return 0;
}

std::int32_t wrapper_listen(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    if (!start_peers(state))
        return 1;
    if (channel_listen(state->channel, &listening_rules) != 0) {
        release_peers(state); // no conn was accepted yet: nothing else holds the list
        return 1;
    }
    return 0;
}

std::int32_t wrapper_connect(conn_record *conn, const char *target) {
    wrapper_state *state = state_of(conn);
    std::uint32_t id = connect_id_counter.fetch_add(1);
    write_connect_packet(state->connect_packet, id);
    if (channel_assign_target(state->channel, target) != 0)
        return 1;
    if (channel_send(state->channel, state->connect_packet, connect_packet_size) != 0)
        return 2;
    return 0;
}

std::int32_t wrapper_poll_connect(conn_record *conn) {
    wrapper_state *state = state_of(conn);
    unsigned char reply[connect_reply_size];
    char sender[address_field_size] = "";
    std::int32_t got = channel_receive(state->channel, reply, connect_reply_size, sender);
    if (is_connect_reply(reply, got)) {
        // From now on the conn talks to the channel the listener opened for it.
        channel_assign_target(state->channel, sender);
        copy_text(conn->peer_address, sender);
        return 1;
    }
    channel_send(state->channel, state->connect_packet, connect_packet_size);
    return 0;
}

std::int32_t wrapper_poll_listen(conn_record *listener, conn_record *produced) {
    wrapper_state *own = state_of(listener);
    wrapper_state *state = nullptr; // made at the first connect packet, kept for the next ones
    for (int attempt = 0; attempt < receives_per_call; ++attempt) {
        unsigned char packet[connect_packet_size];
        char sender[address_field_size] = "";
        std::int32_t got = channel_receive(own->channel, packet, connect_packet_size, sender);
        if (nothing_waiting(got, sender))
            break;
        if (!is_connect_packet(packet, got))
            continue;
        if (!state && !(state = make_state(listener->driver)))
            return 0;
        peer_outcome outcome =
            answer_peer(own, state, sender, get_be32(packet + sizeof connect_magic));
        if (outcome == peer_outcome::known)
            continue;
        if (outcome == peer_outcome::failed)
            break;
        std::memcpy(state->connect_packet, packet, connect_packet_size); // for liveness, repeats
        produced->driver_data = state;
        copy_text(produced->peer_address, sender);
        return 1;
    }
    if (state)
        drop_state(state);
    return 0;
}

} // namespace zanvo
