// The Wrapper driver's read_conn_config slot: the conn keys of one section into the driver's
// own conn_settings record.
#pragma once

#include "base/driver_record.h"

#include <cstdint>
#include <cstdio>

namespace zanvo {

// The shortest conn_keepalive and conn_timeout in ms; shorter values are raised to it.
inline constexpr std::int32_t liveness_shortest = 100;

// Gives the driver a conn_settings record of its own (a copy of the defaults) if it has none
// yet, then reads the section's conn_outqueue_size, conn_inqueue_size, conn_resend_rate,
// conn_resend_adaptive, conn_keepalive, conn_timeout, conn_farewell and
// conn_congestion_control.
// 1 when the section was read or is missing; 0 when the record cannot be made (nothing read).
// The record is never freed: it belongs to the static driver record for the life of the module.
std::int32_t read_conn_config(driver_record *driver, std::FILE *file, const char *section);

} // namespace zanvo
