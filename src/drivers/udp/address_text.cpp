#include "drivers/udp/address_text.h"

#include "base/text.h"

#include <cstring>

namespace zanvo {

namespace {

constexpr std::size_t counted_characters = 63;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A dotted quad from [begin, end): four bytes, first byte most significant.
std::uint32_t read_dotted_quad(const char *begin, const char *end) {
    std::uint32_t bytes[4] = {0, 0, 0, 0};
    int index = 0;
    for (const char *c = begin; c != end; ++c) {
        if (is_digit(*c)) {
            // Wrapping at every digit rules out overflow: '1234' goes 1, 12, 123, then 1234 & 255
            // = 210.
            bytes[index] = (bytes[index] * 10 + static_cast<std::uint32_t>(*c - '0')) & 0xFFu;
        } else if (*c == '.' && index < 3) {
            ++index;
        } else {
            return malformed_address;
        }
    }
    // Exactly three dots are needed: '1.2.3' is refused, while '1..2.3' passes as 1.0.2.3.
    if (index != 3)
        return malformed_address;
    return bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

} // namespace

address_reading read_address_text(const char *text) {
    char counted[counted_characters + 1];
    // The bounded copy means a colon beyond the limit is not seen.
    std::size_t length = strnlen(text, counted_characters);
    std::memcpy(counted, text, length);
    counted[length] = '\0';

    const char *colon = std::strchr(counted, ':');
    const char *host_end = colon ? colon : counted + length;
    std::int32_t port = colon ? leading_integer(colon + 1) : 0;
    // An empty host skips the quad reader, which would refuse it for lacking dots.
    std::uint32_t address = host_end == counted ? 0 : read_dotted_quad(counted, host_end);
    return address_reading{address, port};
}

platform::ipv4_endpoint endpoint_of(address_reading reading, std::int32_t default_port) {
    std::int32_t port = reading.port == 0 ? default_port : reading.port;
    // Out-of-range ports wrap: 65537 becomes 1 and -1 becomes 65535.
    return platform::ipv4_endpoint{reading.address,
                                   static_cast<std::uint16_t>(static_cast<std::uint32_t>(port))};
}

// By hand rather than by formatted printing: every received datagram's sender is written.
void write_address_text(char *out, platform::ipv4_endpoint endpoint) {
    char *at = out;
    if (endpoint.address == 0) {
        *at++ = ':';
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) {
            at += write_decimal(at, static_cast<std::int32_t>(endpoint.address >> shift & 0xFFu));
            *at++ = shift != 0 ? '.' : ':';
        }
    }
    // The loop ends on a colon, so this last write supplies the terminator.
    write_decimal(at, endpoint.port);
}

} // namespace zanvo
