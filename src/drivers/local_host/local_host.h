// The Local Host driver: datagrams between channels of one process. Every channel is bound to a
// port number; a datagram sent to a number waits in that number's queue, shared by every channel
// bound to it.
#pragma once

#include <cstdint>

namespace zanvo {

inline constexpr std::int32_t local_host_max_datagram = 512;
inline constexpr int local_host_ring_slots = 17; // one always stays empty: 16 datagrams at most

struct loopback_packet {
    std::int32_t sender; // port number of the sending channel
    std::int32_t length;
    unsigned char data[local_host_max_datagram];
};

struct loopback_port {
    std::int32_t number;
    std::int32_t refcount; // open channels bound to this number
    loopback_packet ring[local_host_ring_slots];
    std::int32_t write_index; // slot of the newest packet
    std::int32_t read_index;  // slot of the packet delivered last; equal indexes: empty
    loopback_port *next;
};

struct loopback_channel {
    loopback_port *own_port;  // holds one count of its refcount
    std::int32_t target_port; // -1 until a target is assigned
};

// Non-zero keeps the driver from detecting. Lives as long as the module.
extern std::int32_t local_host_disable;

} // namespace zanvo
