// The driver-neutral channel operations and the list of open channels.
#pragma once

#include "channels/channel_record.h"

#include <cstdint>

namespace zanvo {

channel_record *channel_open(std::int32_t driver_id, const char *binding);
std::int32_t channel_close(channel_record *channel);
// The channel now carries a listening conn: its driver may carry the accepted conns over it
// (listen_rules). 0, or 1 when the driver has no memory for that.
std::int32_t channel_listen(channel_record *channel, const listen_rules *rules);
// Opens the channel for a peer that a listening channel accepted: a fresh channel at a local
// address the driver picks, or one that shares the listening channel's socket. Null on failure.
channel_record *channel_open_peer(channel_record *listening, const char *peer_address);
std::int32_t channel_assign_target(channel_record *channel, const char *target);
const char *channel_local_address(channel_record *channel);

// The datagram path: straight to the driver's slot, nothing checked, no lock.
inline std::int32_t channel_send(channel_record *channel, const void *data, std::int32_t length) {
    return channel->driver->send(channel, data, length);
}
inline std::int32_t channel_receive(channel_record *channel, void *buffer, std::int32_t size,
                                    char *sender) {
    return channel->driver->receive(channel, buffer, size, sender);
}
// For a receive whose sender text was empty before the call: -1 and still no sender means
// nothing was waiting; -1 with a sender was a datagram too long for the buffer, taken and lost.
inline bool nothing_waiting(std::int32_t got, const char *sender) {
    return got < 0 && sender[0] == '\0';
}
inline std::int32_t channel_query(channel_record *channel) {
    return channel->driver->query(channel);
}

// Life cycle, for init and shutdown only.
bool channel_list_create();
void channel_list_close_all(); // tolerates a list that was never made

// Number of open channels (for tests and diagnostics; takes channel_lock).
std::int32_t channel_count();

} // namespace zanvo
