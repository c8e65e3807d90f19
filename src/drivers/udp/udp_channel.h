// The UDP driver's data for each channel (the channel record's driver_data).
#pragma once

#include "channels/channel_record.h"
#include "drivers/udp/readiness_snapshot.h"
#include "platform/sockets.h"

namespace zanvo {

struct winsock_channel {
    platform::socket_handle socket;
    platform::ipv4_endpoint target;
    bool has_target; // false until the first successful assigntarget
    readiness_entry readiness;
};

inline winsock_channel *state_of(channel_record *channel) {
    return static_cast<winsock_channel *>(channel->driver_data);
}

} // namespace zanvo
