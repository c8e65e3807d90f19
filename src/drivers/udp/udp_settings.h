// Settings of the UDP driver. They keep their values for the life of the module, across shutdown
// and a new init; only the configuration reader changes them.
#pragma once

#include "base/driver_record.h"
#include "config/config_document.h"

#include <cstdint>

namespace zanvo {

extern std::int32_t udp_port;      // default port: wherever a binding or target names none
extern std::int32_t udp_forceport; // address reuse for bindings without '+' or '-'
extern std::int32_t udp_disable;   // non-zero: the driver does not detect
extern std::int32_t udp_oneport;   // non-zero: every listener shares its socket with its conns

// The driver's read_config slot: its own keys of "internet" and "winsock_win". Its conn keys
// stand in "internet" too (conn_section), over those of "conns".
std::int32_t udp_read_config(driver_record *driver, config_document *document);

} // namespace zanvo
