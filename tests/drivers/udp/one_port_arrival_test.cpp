// A one-port listener bound to every address of a host with several answers each client from the
// address that client reached, as a router in front of the client passes only that: the reply and
// every packet of the accepted conn. 127.0.0.0/8 stands for a host's addresses (each reaches the
// loopback interface, and a reply to 127.0.0.1 would leave from 127.0.0.1 by the system's routes).
#include "one_port_fixture.h"

#include <string>

namespace zanvo::test {
namespace {

// Wine (8.0) drops the control data of WSASendMsg, so under it every datagram leaves from the
// address the system chooses: there only the rest is checked.
#ifdef ZANVO_TEST_DEPARTURE_UNCHOSEN
constexpr bool departure_chosen = false;
#else
constexpr bool departure_chosen = true;
#endif

constexpr std::uint32_t second_loopback = 0x7f000002;
constexpr std::uint32_t third_loopback = 0x7f000003;

std::string text_of(std::uint32_t address, int port) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + ":" +
           std::to_string(port);
}

class OnePortArrival : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        for (int attempt = 0; attempt < 20 && !listener_; ++attempt) {
            port_ = free_port();
            listener_ = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + any_address(port_)).c_str());
        }
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }

    // A datagram of the listener's port that the peer which reached address takes.
    void expect_from(platform::ipv4_endpoint from, std::uint32_t address, const char *what) const {
        EXPECT_EQ(from.port, port_) << what;
        if (departure_chosen) {
            EXPECT_EQ(text_of(from.address, from.port), text_of(address, port_)) << what;
        }
    }

    int port_ = 0;
    zanvo_conn *listener_ = nullptr;
};

// Peers written by hand reach three addresses; each hears the reply, the conn's data and its acks
// from the address it reached, one after another and then all at once.
TEST_F(OnePortArrival, EachPeerHearsFromTheAddressItReached) {
    const std::uint32_t reached[] = {loopback_address, second_loopback, third_loopback};
    std::vector<std::unique_ptr<raw_peer>> peers;
    std::vector<zanvo_conn *> conns;
    for (std::uint32_t address : reached) {
        peers.push_back(std::make_unique<raw_peer>(port_, address));
        raw_peer &peer = *peers.back();
        peer.send_connect(1);
        zanvo_conn *conn = poll_for_conn(listener_);
        ASSERT_NE(conn, nullptr) << text_of(address, port_);
        conns.push_back(conn);
        platform::ipv4_endpoint from{};
        EXPECT_TRUE(is_connect_reply(peer.take(&from)));
        expect_from(from, address, "the reply");
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        ASSERT_EQ(zanvo_send_rdm(conns[i], "data", 4), 0);
        peers[i]->send_data(1, "ack me");
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // The data, then the ack of the peer's message (or the other way about), each from the
        // address the peer reached.
        int heard = 0;
        for (int tries = 0; tries < 40 && heard < 2; ++tries) {
            zanvo_conn_stats(conns[i], nullptr, nullptr);
            platform::ipv4_endpoint from{};
            std::vector<unsigned char> datagram =
                peers[i]->take(&from, std::chrono::milliseconds(50));
            if (datagram.empty())
                continue;
            ++heard;
            expect_from(from, reached[i], "a packet of the conn");
        }
        EXPECT_EQ(heard, 2) << text_of(reached[i], port_);
    }
}

// A client of the library that reaches the second address connects, with that address as its
// peer, and exchanges messages.
TEST_F(OnePortArrival, AClientOfTheLibraryReachingTheSecondAddressConnects) {
    zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    ASSERT_NE(client, nullptr);
    std::string second = text_of(second_loopback, port_);
    ASSERT_EQ(zanvo_connect(client, second.c_str()), 0);
    zanvo_conn *accepted = accept_client(listener_, client);
    ASSERT_NE(accepted, nullptr);
    if (departure_chosen) {
        EXPECT_STREQ(zanvo_getpeer(client), second.c_str());
    }
    ASSERT_EQ(zanvo_send_rdm(client, "ping", 4), 0);
    EXPECT_EQ(receive_message(accepted, client), "ping");
    ASSERT_EQ(zanvo_send_rdm(accepted, "pong", 4), 0);
    EXPECT_EQ(receive_message(client, accepted), "pong");
}

} // namespace
} // namespace zanvo::test
