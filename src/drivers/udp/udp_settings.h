// Settings of the UDP driver. They keep their values for the life of the module, across shutdown
// and a new init; only the configuration reader changes them.
#pragma once

#include "base/driver_record.h"

#include <cstdint>
#include <cstdio>

namespace zanvo {

extern std::int32_t udp_port;      // default port: wherever a binding or target names none
extern std::int32_t udp_forceport; // address reuse for bindings without '+' or '-'
extern std::int32_t udp_disable;   // non-zero: the driver does not detect
extern std::int32_t udp_oneport;   // non-zero: every listener shares its socket with its conns

// The driver's read_config slot: sections "internet" and "winsock_win".
std::int32_t udp_read_config(driver_record *driver, std::FILE *file);

} // namespace zanvo
