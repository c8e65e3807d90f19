// Conversion between ipv4_endpoint and the system's sockaddr_in, the same on every system that
// has one. Include after the system's socket header, from the socket implementations only.
#pragma once

#include "platform/sockets.h"

namespace zanvo::platform {

inline sockaddr_in to_sockaddr(ipv4_endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

inline ipv4_endpoint from_sockaddr(const sockaddr_in &address) {
    return ipv4_endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

} // namespace zanvo::platform
