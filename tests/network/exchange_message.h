// The messages of the network tests' exchanges, shared by the library's peer and the plain-socket
// one so that either end checks what the other sent.
#pragma once

#include <cstdint>
#include <string>

namespace zanvo_network_test {

// Message n: its number (4 bytes, least significant first), then 1 to 1000 bytes that follow
// from n, so that a message cut, mixed with another or repeated is seen.
inline std::string message(std::uint32_t n) {
    std::uint32_t state = n * 2654435761u + 12345u;
    std::size_t length = 4 + 1 + (n * 7919u) % 1000;
    std::string text(length, '\0');
    for (int i = 0; i < 4; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
    for (std::size_t i = 4; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        text[i] = static_cast<char>(state >> 16);
    }
    return text;
}

} // namespace zanvo_network_test
