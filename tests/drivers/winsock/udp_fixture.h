// Scaffolding for tests over the UDP driver on 127.0.0.1: the library with driver 3 initialised,
// the driver's settings restored afterwards, free ports and bounded waits for datagrams.
#pragma once

#include "drivers/winsock/winsock_settings.h"
#include "support/library_fixture.h"
#include "zanvo.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace zanvo::test {

inline constexpr int winsock = 3;

class UdpTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(winsock), 1);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        winsock_port = 24785;
        winsock_forceport = 0;
        winsock_disable = 0;
    }
};

// The port of an address text 'a.b.c.d:port' or ':port'.
inline int port_of(const char *address) {
    const char *colon = std::strchr(address, ':');
    return colon ? std::atoi(colon + 1) : -1;
}

// A port that the system just gave out and took back: free unless someone races for it.
inline int free_port() {
    zanvo_channel *probe = zanvo_openchannel(winsock, nullptr);
    if (!probe)
        return -1;
    int port = port_of(zanvo_getlocaladdress(probe));
    zanvo_closechannel(probe);
    return port;
}

inline std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Waits up to two seconds for a datagram to arrive on the channel.
inline bool wait_readable(zanvo_channel *channel) {
    for (int i = 0; i < 2000; ++i) {
        if (zanvo_query(channel))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace zanvo::test
