// One-port listeners against forged connect packets, sent from raw sockets with whatever source
// the test writes: in a network namespace of the test's own (NETNS), as root; elsewhere skipped.
#include "one_port_fixture.h"

#include "support/clock_ahead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace zanvo::test {
namespace {

// Sends UDP datagrams with a source address and port of the caller's choosing (IP_HDRINCL).
class forger {
  public:
    forger() : fd_(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}
    ~forger() {
        if (fd_ >= 0)
            close(fd_);
    }
    forger(const forger &) = delete;
    forger &operator=(const forger &) = delete;
    bool works() const { return fd_ >= 0; }

    void send(platform::ipv4_endpoint from, platform::ipv4_endpoint to,
              const std::vector<unsigned char> &payload) {
        std::vector<unsigned char> packet(28 + payload.size());
        unsigned char *ip = packet.data(), *udp = ip + 20;
        ip[0] = 0x45; // IPv4, 20-byte header; the system fills in length, id and checksum
        ip[8] = 64;
        ip[9] = IPPROTO_UDP;
        put_be32(ip + 12, from.address);
        put_be32(ip + 16, to.address);
        udp[0] = static_cast<unsigned char>(from.port >> 8);
        udp[1] = static_cast<unsigned char>(from.port);
        udp[2] = static_cast<unsigned char>(to.port >> 8);
        udp[3] = static_cast<unsigned char>(to.port);
        std::size_t udp_length = 8 + payload.size();
        udp[4] = static_cast<unsigned char>(udp_length >> 8);
        udp[5] = static_cast<unsigned char>(udp_length); // checksum 0: none
        std::memcpy(udp + 8, payload.data(), payload.size());
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(to.address);
        EXPECT_EQ(sendto(fd_, packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr *>(&target), sizeof target),
                  static_cast<ssize_t>(packet.size()));
    }
    void send_connect(platform::ipv4_endpoint from, platform::ipv4_endpoint to, std::uint32_t id) {
        send(from, to, connect_packet_bytes<std::vector<unsigned char>>(id));
    }

  private:
    int fd_;
};

constexpr std::uint32_t other_local_address = 0x0a4d0901; // 10.77.9.1, put on lo by the test

class OnePortForgery : public UdpTest {
  protected:
    void SetUp() override {
        if (!std::getenv("ZANVO_TEST_NETNS") || !forge_.works())
            GTEST_SKIP() << "needs a network namespace of its own and raw sockets";
        UdpTest::SetUp();
        // Nothing else lives in the namespace; a second run finds the address there already.
        ASSERT_EQ(std::system("ip addr replace 10.77.9.1/32 dev lo"), 0);
    }

    zanvo_conn *listen_at(const std::string &binding) {
        zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str());
        EXPECT_NE(listener, nullptr) << binding;
        EXPECT_EQ(listener ? zanvo_listen(listener) : -1, 0) << binding;
        return listener;
    }

    forger forge_;
};

// A connect packet that may have left the listener's own socket (from its port at its address,
// or at any of the host's addresses when it is bound to all of them) is dropped: the listener
// would accept itself. From another address of the host than the one a listener is bound to, or
// from another port, it is an ordinary connect.
TEST_F(OnePortForgery, ConnectsFromTheSocketsOwnAddressesAreDropped) {
    constexpr std::uint16_t port = 24801;
    const struct {
        const char *binding;
        std::uint32_t from_address;
        std::uint16_t from_port;
        bool accepted;
    } cases[] = {
        {"=127.0.0.1:24801", loopback_address, port, false},
        {"=:24801", loopback_address, port, false},
        {"=:24801", loopback_address + 4, port, false}, // 127.0.0.5
        {"=:24801", other_local_address, port, false},
        {"=127.0.0.1:24801", other_local_address, port, true},
        {"=:24801", other_local_address, port + 1, true},
    };
    for (const auto &c : cases) {
        zanvo_conn *listener = listen_at(c.binding);
        ASSERT_NE(listener, nullptr);
        forge_.send_connect({c.from_address, c.from_port}, {loopback_address, port}, 1);
        zanvo_conn *conn = poll_for_conn(listener, std::chrono::milliseconds(100));
        EXPECT_EQ(conn != nullptr, c.accepted) << c.binding << " from " << c.from_address;
        raw_peer genuine(port);
        genuine.send_connect(9);
        zanvo_conn *real = poll_for_conn(listener);
        EXPECT_NE(real, nullptr) << c.binding << ": a genuine client after the forgery";
        EXPECT_TRUE(is_connect_reply(genuine.take())) << c.binding << " from " << c.from_address;
        zanvo_closeconn(conn);
        zanvo_closeconn(real);
        zanvo_closeconn(listener);
    }
}

// Two one-port hosts, each of which welcomes every new conn and echoes whatever its conns
// deliver, each sent a connect forged from the other's address: a conn whose peer answers it
// with a connect reply falls silent, so no message goes round between them.
TEST_F(OnePortForgery, TwoListenersCannotBeSetTalking) {
    clock_ahead_scope clock;
    zanvo_conn *a = listen_at("=127.0.0.1:24802");
    zanvo_conn *b = listen_at("=127.0.0.1:24803");
    ASSERT_TRUE(a && b);
    forge_.send_connect({loopback_address, 24803}, {loopback_address, 24802}, 1);
    forge_.send_connect({loopback_address, 24802}, {loopback_address, 24803}, 1);
    std::vector<zanvo_conn *> conns;
    int delivered = 0;
    for (int tick = 0; tick < 200; ++tick) {
        for (zanvo_conn *listener : {a, b}) {
            if (zanvo_conn *conn = zanvo_poll_listen(listener)) {
                conns.push_back(conn);
                EXPECT_EQ(zanvo_send_rdm(conn, "welcome", 7), 0);
            }
        }
        for (zanvo_conn *conn : conns) {
            char buffer[64];
            for (int i = 0; i < 8; ++i) { // a host that takes what is ready, within a bound
                std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                ++delivered;
                zanvo_send_rdm(conn, buffer, got);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(conns.size(), 2u) << "each forged connect was accepted";
    EXPECT_EQ(delivered, 0) << "messages went round between the two hosts";
}

} // namespace
} // namespace zanvo::test
