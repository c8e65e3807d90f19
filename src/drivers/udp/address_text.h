// The text form of this driver's addresses, 'a.b.c.d:port', as read from bindings and targets and
// as written for local addresses and senders.
#pragma once

#include "platform/sockets.h"

#include <cstddef>
#include <cstdint>

namespace zanvo {

// The address reader's mark for a malformed host part. The all-ones address reads as the same
// 32 bits, so it counts as malformed too.
inline constexpr std::uint32_t malformed_address = 0xFFFFFFFFu;

// Room for the longest text written, '255.255.255.255:65535', and its terminator.
inline constexpr std::size_t address_text_size = 22;

struct address_reading {
    std::uint32_t address; // malformed_address when the host part is not a dotted quad
    std::int32_t port;     // as the text gives it; 0 when it names none
};

// Reads the first 63 characters: the host part before the first ':' is empty (address 0) or a
// dotted quad of four 8-bit components that wrap ('300' is 44) and may be empty; the part after
// it is the port, read as atoi reads a number.
address_reading read_address_text(const char *text);

// The endpoint a reading names: port 0 becomes default_port, and a port keeps its low 16 bits.
platform::ipv4_endpoint endpoint_of(address_reading reading, std::int32_t default_port);

// Writes 'a.b.c.d:port', or ':port' for address 0, into out (address_text_size bytes).
void write_address_text(char *out, platform::ipv4_endpoint endpoint);

} // namespace zanvo
