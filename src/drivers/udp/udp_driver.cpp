// "Winsock from Windows": UDP over IPv4. Each channel is one non-blocking UDP socket; addresses
// are 'a.b.c.d:port' texts. Receives and queries on idle channels are answered without a system
// call where an earlier test of the socket stands (drivers/udp/receive_rules.h).
#include "base/text.h"
#include "channels/channel_record.h"
#include "drivers/builtin_drivers.h"
#include "drivers/udp/address_text.h"
#include "drivers/udp/binding.h"
#include "drivers/udp/receive_rules.h"
#include "drivers/udp/udp_channel.h"
#include "drivers/udp/udp_settings.h"
#include "heap/memory.h"
#include "platform/sockets.h"

namespace zanvo {

namespace {

using namespace platform;

// The largest UDP payload over IPv4: 65535 less the 20-byte IP and 8-byte UDP headers.
constexpr std::int32_t udp_max_payload = 65507;

// Starts the socket service and stops it again: detection leaves it as it found it.
std::int32_t detect_driver() {
    if (udp_disable || !sockets_start())
        return 0;
    sockets_stop();
    return 2;
}

std::int32_t init_driver() {
    if (!sockets_start())
        return 1;
    snapshot_open();
    shared_sockets_open();
    return 0;
}

std::int32_t exit_driver() {
    shared_sockets_close();
    snapshot_close();
    sockets_stop();
    return 0;
}

// A one-port binding where a closed one-port listener's conns still share its socket: the channel
// takes that socket over as their listener, rather than bind a second socket there.
bool take_over(udp_channel *state, const char *binding_text, const binding &wanted) {
    return binding_text && !wanted.malformed && (wanted.one_port || udp_oneport) &&
           take_over_shared(&state->member, wanted.where, &state->socket);
}

std::int32_t open_channel(channel_record *channel, const char *binding_text) {
    binding wanted = decode_binding(binding_text);
    auto *state = mem_new<udp_channel>();
    if (!state)
        return 1;
    state->one_port = wanted.one_port;
    if (take_over(state, binding_text, wanted)) {
        write_address_text(channel->local_address, wanted.where);
        channel->driver_data = state;
        return 0;
    }
    state->socket = udp_open();
    if (state->socket == no_socket) {
        mem_free(state);
        return 2;
    }
    udp_set_port_sharing(state->socket, wanted.reuse);
    if (wanted.malformed || !udp_bind(state->socket, wanted.where)) {
        udp_close(state->socket);
        mem_free(state);
        return 4;
    }
    ipv4_endpoint bound = udp_local_endpoint(state->socket);
    snapshot_add_channel(&state->readiness, state->socket, bound.port, false);
    write_address_text(channel->local_address, bound);
    channel->driver_data = state;
    return 0;
}

std::int32_t close_channel(channel_record *channel) {
    udp_channel *state = state_of(channel);
    if (state->member.shared) {
        leave_shared(&state->member); // the last channel off closes the socket
    } else {
        snapshot_remove_channel(&state->readiness);
        udp_close(state->socket);
    }
    mem_free(state);
    return 0;
}

// A listener bound with '=', or any listener when the oneport setting is on, shares its socket
// with the conns it accepts; the socket leaves the readiness set, whose work the sharing does.
std::int32_t listen_channel(channel_record *channel, const listen_rules *rules) {
    udp_channel *state = state_of(channel);
    if (state->member.shared || (!state->one_port && !udp_oneport))
        return 0;
    if (!share_socket(&state->member, state->socket, state->readiness.port, rules))
        return 1;
    snapshot_remove_channel(&state->readiness);
    return 0;
}

// On a shared socket the peer's channel has the listener's socket and local address; its
// datagrams are those that arrive there from the peer.
std::int32_t open_peer_channel(channel_record *channel, channel_record *listening,
                               const char *peer_address) {
    udp_channel *listener = state_of(listening);
    if (!listener->member.shared)
        return open_channel(channel, nullptr);
    address_reading reading = read_address_text(peer_address);
    if (reading.address == malformed_address)
        return 4;
    auto *state = mem_new<udp_channel>();
    if (!state)
        return 1;
    state->socket = listener->socket;
    join_shared(&state->member, &listener->member, endpoint_of(reading, udp_port));
    copy_text(channel->local_address, listening->local_address);
    channel->driver_data = state;
    return 0;
}

std::int32_t assign_target(channel_record *channel) {
    address_reading reading = read_address_text(channel->target);
    if (reading.address == malformed_address)
        return 1;
    udp_channel *state = state_of(channel);
    state->target = endpoint_of(reading, udp_port);
    state->has_target = true;
    return 0;
}

// Without a target there is nowhere to send: refused, as the system refuses what it cannot send.
// A retired channel's datagram is dropped as if lost on the way (shared_socket.h tells when).
std::int32_t send_datagram(channel_record *channel, const void *data, std::int32_t length) {
    udp_channel *state = state_of(channel);
    if (!state->has_target)
        return 1;
    if (state->member.shared && shared_retired(&state->member))
        return 0;
    bool sent = udp_send_to(state->socket, data, length, state->target,
                            state->member.reached.load(std::memory_order_relaxed));
    snapshot_note_send(state->target.port);
    return sent ? 0 : 1;
}

// One receive or query, whose call gives a datagram's length, datagram_cut or -1 (nothing): a
// shared socket's channel asks its socket; any other asks the system unless an earlier test
// stands. The tick over idle conns reads only the first bytes of the channel's record: the
// readiness entry and member's leading fields.
template <typename Shared, typename System>
std::int32_t answer(udp_channel *state, Shared shared, System system) {
    std::int32_t got = -1;
    if (state->member.shared) {
        got = shared();
    } else if (!snapshot_quiet(&state->readiness, &state->member, true)) {
        std::uint32_t begun = snapshot_begin_answer(&state->readiness);
        got = system();
        snapshot_end_answer(&state->readiness, begun, got != -1); // cut: something was there
    }
    note_answer(&state->member, got >= 0);
    return got;
}

std::int32_t receive_datagram(channel_record *channel, void *buffer, std::int32_t maximum,
                              char *sender_text) {
    udp_channel *state = state_of(channel);
    ipv4_endpoint sender;
    std::int32_t length = answer(
        state, [&] { return shared_receive(&state->member, buffer, maximum, &sender); },
        [&] { return udp_receive_from(state->socket, buffer, maximum, &sender); });
    // A datagram too long for the buffer is lost; its sender is told all the same, so that the
    // caller can tell a datagram taken from none waiting.
    if ((length >= 0 || length == datagram_cut) && sender_text)
        write_address_text(sender_text, sender);
    return length < 0 ? -1 : length;
}

// A failed test counts as readable: the receive that follows reports the failure.
std::int32_t query(channel_record *channel) {
    udp_channel *state = state_of(channel);
    auto readable = [](bool yes) { return yes ? 0 : -1; };
    std::int32_t got = answer(
        state, [&] { return readable(shared_readable(&state->member)); },
        [&] { return readable(udp_readable(state->socket) != 0); });
    return got >= 0 ? 1 : 0;
}

} // namespace

driver_record udp_driver = {
    .name = "Winsock from Windows",
    .desc = "Internet via Winsock from Windows",
    .class_id = class_internet,
    .detect = detect_driver,
    .init = init_driver,
    .exit = exit_driver,
    .openchannel = open_channel,
    .closechannel = close_channel,
    .assigntarget = assign_target,
    .send = send_datagram,
    .receive = receive_datagram,
    .query = query,
    .read_config = udp_read_config,
    .listen_channel = listen_channel,
    .open_peer_channel = open_peer_channel,
    .conn_section = "internet",
    .max_datagram = udp_max_payload,
};

} // namespace zanvo
