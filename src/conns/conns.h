// The driver-neutral conn operations: records, states and the list of conns.
#pragma once

#include "base/hooks.h"
#include "conns/conn_record.h"

#include <cstdint>

namespace zanvo {

conn_record *conn_open(std::int32_t driver_id, const char *binding);
std::int32_t conn_close(conn_record *conn);
std::int32_t conn_listen(conn_record *conn);
conn_record *conn_poll_listen(conn_record *listener);
std::int32_t conn_connect(conn_record *conn, const char *target);
std::int32_t conn_poll_connect(conn_record *conn);
const char *conn_peer(conn_record *conn);
std::int32_t conn_send_rdm(conn_record *conn, const void *data, std::int32_t length);
std::int32_t conn_receive_rdm(conn_record *conn, void *buffer, std::int32_t size);
std::int32_t conn_query_rdm(conn_record *conn);
std::int32_t conn_ignore_rdm(conn_record *conn);
std::int32_t conn_stats(conn_record *conn, std::int32_t *in_count, std::int32_t *out_count);

// The one record in which poll_listen lets a driver build an accepted conn; kept between polls.
extern conn_record scratch_conn;

// Life cycle, for init and shutdown only.
bool conn_list_create();
void conn_list_close_all(); // tolerates a list that was never made

// The lock that guards the list of conns; drivers take it to guard links between their conns.
lock_handle conn_list_lock();

// Number of conns in the list (for tests and diagnostics; takes conn_lock).
std::int32_t conn_count();

} // namespace zanvo
