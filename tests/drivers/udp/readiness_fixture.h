// Pieces of the readiness tests: a socket outside the library, whose datagrams reach a channel as
// another process's would, and receives that give their datagram as text.
#pragma once

#include "drivers/udp/udp_channel.h"
#include "platform/sockets.h"
#include "udp_fixture.h"

#include <chrono>
#include <string>
#include <thread>

namespace zanvo::test {

inline constexpr std::uint32_t loopback_address = 0x7f000001;

inline platform::socket_handle socket_of(zanvo_channel *channel) {
    return zanvo::state_of(channel)->socket;
}

inline platform::ipv4_endpoint endpoint_of(zanvo_channel *channel) {
    return {loopback_address, static_cast<std::uint16_t>(port_of(zanvo_getlocaladdress(channel)))};
}

class outsider {
  public:
    // It only sends, so it may block or not, as the platform makes it.
    outsider() : socket_(platform::udp_open()) {
        EXPECT_NE(socket_, platform::no_socket);
        EXPECT_TRUE(platform::udp_bind(socket_, {loopback_address, 0}));
    }
    ~outsider() { platform::udp_close(socket_); }
    outsider(const outsider &) = delete;
    outsider &operator=(const outsider &) = delete;

    // Sends and waits until the system shows it waiting on the channel's socket.
    void send(zanvo_channel *to, const std::string &text) {
        ASSERT_TRUE(platform::udp_send_to(socket_, text.data(),
                                          static_cast<std::int32_t>(text.size()), endpoint_of(to)));
        for (int i = 0; i < 2000 && platform::udp_readable(socket_of(to)) <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_GT(platform::udp_readable(socket_of(to)), 0);
    }

  private:
    platform::socket_handle socket_;
};

inline std::string receive_text(zanvo_channel *channel) {
    char buffer[256];
    std::int32_t got = zanvo_receive(channel, buffer, sizeof buffer, nullptr);
    return got < 0 ? "<nothing>" : std::string(buffer, static_cast<std::size_t>(got));
}

} // namespace zanvo::test
