// Connect and then block until connected, failed, out of polls or stopped by the host.
#pragma once

#include "conns/conn_record.h"

#include <cstdint>

namespace zanvo {

using wait_callback = std::int32_t (*)();

// Spins on the time hook until it reads 1000 * n past its first reading (n seconds of the
// millisecond clock); returns after that one reading when n is 0 or less.
void wait_step(std::int32_t n);

std::int32_t connect_wait_time(conn_record *conn, const char *target, std::int32_t polls);
std::int32_t connect_wait_cb(conn_record *conn, const char *target, wait_callback callback);
std::int32_t connect_wait_cb_time(conn_record *conn, const char *target, wait_callback callback,
                                  std::int32_t polls);

} // namespace zanvo
