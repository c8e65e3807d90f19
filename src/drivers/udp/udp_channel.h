// The UDP driver's data for each channel (the channel record's driver_data).
#pragma once

#include "channels/channel_record.h"
#include "drivers/udp/readiness_snapshot.h"
#include "drivers/udp/shared_socket.h"
#include "platform/sockets.h"

namespace zanvo {

// A channel on a shared socket (member.shared set) sends from that socket and receives from its
// queue there; its readiness entry is not used. What a server's tick over idle conns reads lies
// in the first 28 bytes: the readiness entry, then member's first fields.
struct udp_channel {
    readiness_entry readiness;
    socket_member member;
    platform::socket_handle socket; // the shared socket's, for a channel on one
    platform::ipv4_endpoint target;
    bool has_target; // false until the first successful assigntarget
    bool one_port;   // bound with '=': a conn listening on it shares its socket
};

inline udp_channel *state_of(channel_record *channel) {
    return static_cast<udp_channel *>(channel->driver_data);
}

} // namespace zanvo
