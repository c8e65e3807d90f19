// The Wrapper's reliable transport over a connected conn: the rdm slots of the wrapper_driver and
// the pump that every one of them runs once.
#pragma once

#include "base/driver_record.h"

#include <cstdint>

namespace zanvo {

struct wrapper_state;

// The most datagrams one call reads off a conn's channel: the pump's receive pass and
// poll_listen's search for a new peer alike (ZANVO_RECEIVES_PER_CALL of zanvo.h). Bounded, so that
// a flood cannot hold a call; more than one, so that junk ahead of a client's packet or a peer's
// data costs it a call per ten rather than a call each.
inline constexpr int receives_per_call = 10;

// Resends what is due, then takes in at most receives_per_call datagrams.
void pump(conn_record *conn);

// The longest message a conn of the driver can deliver: what fits the receive buffer and, when the
// driver has a datagram limit of its own, one of its datagrams.
std::int32_t deliverable_size(const driver_record *driver);

std::int32_t wrapper_send_rdm(conn_record *conn, const void *data, std::int32_t length);
std::int32_t wrapper_receive_rdm(conn_record *conn, void *buffer, std::int32_t size);
std::int32_t wrapper_query_rdm(conn_record *conn);
std::int32_t wrapper_ignore_rdm(conn_record *conn);
std::int32_t wrapper_conn_stats(conn_record *conn, std::int32_t *in_count, std::int32_t *out_count);

} // namespace zanvo
