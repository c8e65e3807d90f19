// Hostile input over UDP on 127.0.0.1, with a listener of each mode (a socket per accepted conn,
// and one port for all): junk ahead of a connect packet does not hide it from one poll_listen,
// and a datagram too long for the pump's buffer uses one of its attempts instead of ending them.
#include "udp_fixture.h"
#include "wrapper/wire.h"

#include <string>
#include <vector>

namespace zanvo::test {
namespace {

using bytes = std::vector<unsigned char>;

bytes connect_packet(std::uint32_t id) {
    return connect_packet_bytes<bytes>(id);
}

bytes data_packet(std::uint32_t sequence, char payload) {
    return data_packet_bytes<bytes>(sequence, &payload, 1);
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
            listener_ = zanvo_openconn(ZANVO_DRIVER_UDP, (prefix + loopback(port_)).c_str());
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

    // Accepts a client channel as a peer with the id: the conn, and the reply's sender (the
    // accepted conn's address) in answered_from.
    zanvo_conn *accept(zanvo_channel *peer, std::uint32_t id, char (&answered_from)[128]) {
        send(peer, connect_packet(id));
        zanvo_conn *conn = nullptr;
        for (int poll = 0; poll < 100 && !conn; ++poll)
            conn = zanvo_poll_listen(listener_);
        char reply[64];
        EXPECT_TRUE(wait_readable(peer));
        EXPECT_EQ(zanvo_receive(peer, reply, sizeof reply, answered_from), 8);
        return conn;
    }

    int port_ = 0;
    zanvo_conn *listener_ = nullptr;
};

// Junk of every kind ahead of a new peer's connect packet: twelve bytes that are no connect
// packet, an empty datagram, one longer than a connect packet (cut by the listener's receive) and
// a known peer's repeat, which is answered again (on a one-port listener by the peer's conn, at
// its pump). Nine of them and one poll accepts the new peer; behind ten, the next poll does.
TEST_P(HostileInput, JunkAheadOfAConnectPacketDoesNotHideItFromOnePoll) {
    zanvo_channel *known = client();
    char reply[64], answered_from[128] = "";
    zanvo_conn *known_conn = accept(known, 1, answered_from);
    ASSERT_NE(known_conn, nullptr);

    zanvo_channel *junk = client();
    const bytes kinds[] = {bytes(12, 'j'), bytes{}, bytes(300, 'x'), connect_packet(1)};
    std::uint32_t id = 100;
    for (int ahead : {9, 10}) {
        for (int i = 0; i < ahead; ++i) {
            const bytes &kind = kinds[i % 4];
            send(kind == connect_packet(1) ? known : junk, kind);
        }
        zanvo_channel *fresh = client();
        send(fresh, connect_packet(++id));
        zanvo_conn *conn = zanvo_poll_listen(listener_);
        if (ahead < 10 || GetParam()) {
            // The one-port listener's socket drops what is no connect packet before any poll.
            EXPECT_NE(conn, nullptr) << ahead << " ahead";
        } else {
            EXPECT_EQ(conn, nullptr) << ahead << " ahead";
            conn = zanvo_poll_listen(listener_);
            EXPECT_NE(conn, nullptr) << ahead << " ahead, second poll";
        }
        ASSERT_TRUE(wait_readable(fresh));
        EXPECT_EQ(zanvo_receive(fresh, reply, sizeof reply, nullptr), 8);
        if (GetParam())
            zanvo_conn_stats(known_conn, nullptr, nullptr);
        // Every repeat of the known peer was answered, each from the same channel.
        int answers = 0;
        char sender[128];
        while (zanvo_receive(known, reply, sizeof reply, sender) == 8) {
            ++answers;
            EXPECT_STREQ(sender, answered_from);
        }
        EXPECT_EQ(answers, (ahead + 1) / 4) << ahead << " ahead";
        EXPECT_EQ(zanvo_closechannel(fresh), 0);
    }
}

// One datagram of 16,385 bytes ahead of ten messages from the peer: the pump that meets it still
// stores the nine that its other attempts take (all ten on the one-port listener, whose socket
// drops it before it reaches the conn), and the next pump the rest.
TEST_P(HostileInput, ADatagramTooLongForThePumpUsesOneAttempt) {
    zanvo_channel *peer = client();
    char sender[128] = "";
    zanvo_conn *conn = accept(peer, 7, sender);
    ASSERT_NE(conn, nullptr);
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
