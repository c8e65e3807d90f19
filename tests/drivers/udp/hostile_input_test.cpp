// Hostile input over UDP on 127.0.0.1, with a listener of each mode (a socket per accepted conn,
// and one port for all): a datagram too long for the pump's buffer uses one of its attempts
// instead of ending them.
#include "udp_fixture.h"

#include <string>
#include <vector>

namespace zanvo::test {
namespace {

using bytes = std::vector<unsigned char>;

bytes connect_packet(std::uint32_t id) {
    bytes packet{'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.push_back(static_cast<unsigned char>(id >> shift));
    return packet;
}

bytes data_packet(std::uint32_t sequence, char payload) {
    return bytes{static_cast<unsigned char>(sequence), static_cast<unsigned char>(sequence >> 8),
                 static_cast<unsigned char>(sequence >> 16),
                 static_cast<unsigned char>(sequence >> 24), static_cast<unsigned char>(payload)};
}

void send(zanvo_channel *channel, const bytes &datagram) {
    ASSERT_EQ(zanvo_send(channel, datagram.data(), static_cast<std::int32_t>(datagram.size())), 0);
}

// Over 127.0.0.1 a datagram waits at its socket as soon as the send returns, and the driver
// reads a port that this process sent to at the next receive: no waiting is needed below.
class HostileInput : public UdpTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        const std::string prefix = GetParam() ? "=" : "";
        for (int attempt = 0; attempt < 20 && !listener_; ++attempt) {
            port_ = free_port();
            listener_ = zanvo_openconn(udp, (prefix + loopback(port_)).c_str());
        }
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }

    zanvo_channel *client() {
        zanvo_channel *channel = open_loopback();
        EXPECT_NE(channel, nullptr);
        if (channel) {
            EXPECT_EQ(zanvo_assigntarget(channel, loopback(port_).c_str()), 0);
        }
        return channel;
    }

    int port_ = 0;
    zanvo_conn *listener_ = nullptr;
};

// One datagram of 16,385 bytes ahead of ten messages from the peer: the pump that meets it still
// stores the nine that its other attempts take (all ten on the one-port listener, whose socket
// drops it before it reaches the conn), and the next pump the rest.
TEST_P(HostileInput, ADatagramTooLongForThePumpUsesOneAttempt) {
    zanvo_channel *peer = client();
    send(peer, connect_packet(7));
    zanvo_conn *conn = nullptr;
    for (int poll = 0; poll < 100 && !conn; ++poll)
        conn = zanvo_poll_listen(listener_);
    ASSERT_NE(conn, nullptr);
    char reply[64], sender[128] = "";
    ASSERT_TRUE(wait_readable(peer));
    ASSERT_EQ(zanvo_receive(peer, reply, sizeof reply, sender), 8);
    ASSERT_EQ(zanvo_assigntarget(peer, sender), 0);

    send(peer, bytes(16385, 'z'));
    for (std::uint32_t n = 1; n <= 10; ++n)
        send(peer, data_packet(n, static_cast<char>('a' + n)));
    std::int32_t held = -1;
    ASSERT_EQ(zanvo_conn_stats(conn, &held, nullptr), 0);
    EXPECT_EQ(held, GetParam() ? 10 : 9);
    ASSERT_EQ(zanvo_conn_stats(conn, &held, nullptr), 0);
    EXPECT_EQ(held, 10);
    for (std::uint32_t n = 1; n <= 10; ++n) {
        char message[8];
        ASSERT_EQ(zanvo_receive_rdm(conn, message, sizeof message), 1);
        EXPECT_EQ(message[0], static_cast<char>('a' + n));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileInput, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &mode) {
                             return mode.param ? "OnePort" : "SocketPerConn";
                         });

} // namespace
} // namespace zanvo::test
