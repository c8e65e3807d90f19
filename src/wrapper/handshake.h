// The Wrapper's conn set-up and handshake: the listen/connect slots of the wrapper_driver.
#pragma once

#include "base/driver_record.h"

#include <cstdint>

namespace zanvo {

// Library-wide: the id the next connect takes. Seeded by seed_connect_ids (wrapper_driver.h),
// goes up by one per connect and is never reset.
std::uint32_t next_connect_id();

std::int32_t wrapper_openconn(conn_record *conn, const char *binding);
std::int32_t wrapper_closeconn(conn_record *conn);
std::int32_t wrapper_listen(conn_record *conn);
// Takes up to receives_per_call datagrams (transport.h), stopping after the first connect packet of
// a peer that it does not know yet (accepted, or failed for want of memory or a channel). Anything
// else (junk, datagrams too long, a known peer's repeat, which is answered again) uses up one of
// them, so that a stream of them does not hide a new peer behind it for a poll each.
std::int32_t wrapper_poll_listen(conn_record *listener, conn_record *produced);
std::int32_t wrapper_connect(conn_record *conn, const char *target);
std::int32_t wrapper_poll_connect(conn_record *conn);

} // namespace zanvo
