// conn_record: one conn. The handle the host holds is the record's address.
#pragma once

#include "base/driver_record.h"
#include "base/text.h"

#include <cstdint>

namespace zanvo {
enum conn_state : std::int32_t {
    conn_idle = 1,
    conn_listening = 2,
    conn_connecting = 3,
    conn_connected = 4,
};
} // namespace zanvo

// The text comes last: every reliable call reads the fields before it, which then share one
// cache line, as a server's tick over thousands of conns would have them.
struct zanvo_conn {
    std::int32_t driver_id;
    zanvo::driver_record *driver;
    std::int32_t state;                           // a zanvo::conn_state
    void *driver_data;                            // owned by the driver
    char peer_address[zanvo::address_field_size]; // written only by the driver
};
