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

// Non-zero keeps the driver from detecting. Lives as long as the module; only the driver's
// read_config slot (section "localhost", whose conn keys override those of "conns") changes it.
extern std::int32_t local_host_disable;

// Local Host addresses are port numbers written as decimal text: '7' or ':7'. The port number a
// text names, or -1 when the text is refused. The empty text is port 0; one leading ':' is
// skipped; then a decimal digit must follow, and the run of digits is the number (whatever
// follows it is ignored). A number beyond the 32-bit signed range is refused.
std::int32_t read_port_text(const char *text);

} // namespace zanvo
