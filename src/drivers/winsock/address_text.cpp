#include "drivers/winsock/address_text.h"

#include <cstdio>
#include <cstring>

namespace zanvo {

namespace {

constexpr std::size_t counted_characters = 63;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A dotted quad from [begin, end): four bytes, first byte most significant.
std::uint32_t read_dotted_quad(const char *begin, const char *end) {
    std::uint32_t bytes[4] = {0, 0, 0, 0};
    int index = 0;
    for (const char *c = begin; c != end; ++c) {
        if (is_digit(*c)) {
            // The mask keeps a part from spilling into its neighbours: 300 goes 3, 30, 44.
            bytes[index] = (bytes[index] * 10 + static_cast<std::uint32_t>(*c - '0')) & 0xFFu;
        } else if (*c == '.' && index < 3) {
            ++index;
        } else {
            return malformed_address;
        }
    }
    if (index != 3)
        return malformed_address;
    return bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

} // namespace

std::int32_t read_decimal(const char *text) {
    while (is_space(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Accumulated as a magnitude; the 32-bit range is one wider on the negative side.
    const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
    std::int64_t magnitude = 0;
    for (; is_digit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping at every digit keeps the next multiplication within 64 bits, however long the
        // number is.
        if (magnitude > limit)
            magnitude = limit;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

address_reading read_address_text(const char *text) {
    char counted[counted_characters + 1];
    std::size_t length = strnlen(text, counted_characters);
    std::memcpy(counted, text, length);
    counted[length] = '\0';

    const char *colon = std::strchr(counted, ':');
    const char *host_end = colon ? colon : counted + length;
    std::int32_t port = colon ? read_decimal(colon + 1) : 0;
    // No host, as in ":8080" or an empty text, gives address 0 and does not count as malformed.
    std::uint32_t address = host_end == counted ? 0 : read_dotted_quad(counted, host_end);
    return address_reading{address, port};
}

platform::ipv4_endpoint endpoint_of(address_reading reading, std::int32_t default_port) {
    // A missing port and a written 0 both take the default. The cast below keeps the low 16 bits,
    // so 65537 becomes 1.
    std::int32_t port = reading.port == 0 ? default_port : reading.port;
    return platform::ipv4_endpoint{reading.address,
                                   static_cast<std::uint16_t>(static_cast<std::uint32_t>(port))};
}

void write_address_text(char *out, platform::ipv4_endpoint endpoint) {
    std::uint32_t a = endpoint.address;
    // Address 0 is written without a host, a form that read_address_text turns back into address
    // 0.
    if (a == 0) {
        std::snprintf(out, address_text_size, ":%u", static_cast<unsigned>(endpoint.port));
        return;
    }
    std::snprintf(out, address_text_size, "%u.%u.%u.%u:%u", static_cast<unsigned>(a >> 24),
                  static_cast<unsigned>(a >> 16 & 0xFFu), static_cast<unsigned>(a >> 8 & 0xFFu),
                  static_cast<unsigned>(a & 0xFFu), static_cast<unsigned>(endpoint.port));
}

} // namespace zanvo
