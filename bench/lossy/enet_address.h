// An address text 'A.B.C.D:PORT' as ENet takes it, for the ENet peers of the benches.
#pragma once

#include <enet/enet.h>

#include <cstdlib>
#include <string>

inline bool parse_address(const char *text, ENetAddress &address) {
    std::string host = text;
    std::size_t colon = host.rfind(':');
    if (colon == std::string::npos)
        return false;
    address.port = static_cast<enet_uint16>(std::atoi(host.c_str() + colon + 1));
    host.resize(colon);
    return enet_address_set_host_ip(&address, host.c_str()) == 0;
}
