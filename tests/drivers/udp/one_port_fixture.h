// Scaffolding for one-port listeners on 127.0.0.1: a listener bound with '=' and peers written by
// hand over sockets of the test's own, outside the library, that speak the handshake and the
// data and ack packets with the packets of wrapper/wire.h.
#pragma once

#include "channels/channels.h"
#include "drivers/builtin_drivers.h"
#include "drivers/udp/udp_channel.h"
#include "platform/sockets.h"
#include "udp_fixture.h"
#include "wrapper/wire.h"
#include "wrapper/wrapper_state.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {

inline constexpr std::uint32_t loopback_address = 0x7f000001;

// The channel that carries a Wrapper conn.
inline zanvo_channel *channel_of(zanvo_conn *conn) {
    return zanvo::state_of(conn)->channel;
}

// A peer on a socket of its own, outside the library: what it sends reaches the listener as
// another process's datagrams would.
class raw_peer {
  public:
    explicit raw_peer(int listener_port, std::uint32_t listener_address = loopback_address)
        : socket_(platform::udp_open()), listener_{listener_address,
                                                   static_cast<std::uint16_t>(listener_port)} {
        EXPECT_NE(socket_, platform::no_socket);
        EXPECT_TRUE(platform::udp_bind(socket_, {loopback_address, 0}));
    }
    ~raw_peer() { platform::udp_close(socket_); }
    raw_peer(const raw_peer &) = delete;
    raw_peer &operator=(const raw_peer &) = delete;

    void send(const std::vector<unsigned char> &datagram) {
        EXPECT_TRUE(platform::udp_send_to(socket_, datagram.data(),
                                          static_cast<std::int32_t>(datagram.size()), listener_));
    }
    void send_connect(std::uint32_t id) {
        send(connect_packet_bytes<std::vector<unsigned char>>(id));
    }
    void send_data(std::uint32_t sequence, const std::string &payload) {
        send(data_packet_bytes<std::vector<unsigned char>>(sequence, payload.data(),
                                                           payload.size()));
    }

    // The next datagram within the wait, with its sender; empty when none came.
    std::vector<unsigned char> take(platform::ipv4_endpoint *from = nullptr,
                                    std::chrono::milliseconds wait = std::chrono::seconds(2)) {
        std::vector<unsigned char> buffer(65536);
        platform::ipv4_endpoint sender;
        auto deadline = std::chrono::steady_clock::now() + wait;
        do {
            std::int32_t got = platform::udp_receive_from(socket_, buffer.data(), 65536, &sender);
            if (got >= 0) {
                if (from)
                    *from = sender;
                buffer.resize(static_cast<std::size_t>(got));
                return buffer;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    std::string address() const {
        platform::ipv4_endpoint own = platform::udp_local_endpoint(socket_);
        return loopback(own.port);
    }

  private:
    platform::socket_handle socket_;
    platform::ipv4_endpoint listener_;
};

inline bool is_connect_reply(const std::vector<unsigned char> &datagram) {
    return zanvo::is_connect_reply(datagram.data(), static_cast<std::int32_t>(datagram.size()));
}

// Polls the listener for a while; the conn it made, or null.
inline zanvo_conn *poll_for_conn(zanvo_conn *listener,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(500)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        if (zanvo_conn *conn = zanvo_poll_listen(listener))
            return conn;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
}

// Connects the raw peer with the id; the conn the listener made for it, after the peer has taken
// the reply, which must leave from the listener's port. Datagrams from other ports are passed
// over: the peer's port is one the system picked, and a process that had it a moment ago may
// still have something in flight to it. Where no reply comes for a while (a loaded machine drops
// one now and then), the peer asks again, as a client does, and the conn answers the repeat.
inline zanvo_conn *accept_raw(zanvo_conn *listener, int port, raw_peer &peer, std::uint32_t id) {
    peer.send_connect(id);
    zanvo_conn *conn = poll_for_conn(listener, patience(std::chrono::seconds(2)));
    EXPECT_NE(conn, nullptr);
    platform::ipv4_endpoint from{};
    std::vector<unsigned char> reply;
    auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(10));
    do {
        reply = peer.take(&from, patience(std::chrono::seconds(1)));
        if (reply.empty() && conn) {
            peer.send_connect(id);
            zanvo_conn_stats(conn, nullptr, nullptr);
        }
    } while ((reply.empty() || from.port != port) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(from.port, port) << "no reply left from the listener's port";
    EXPECT_TRUE(is_connect_reply(reply));
    return conn;
}

// The payload of the next message a conn delivers within two seconds (longer in the slow legs);
// "<nothing>" when none came.
// A conn of this process at the other end is pumped meanwhile (its resends carry what the first
// second after the library's load held back).
inline std::string receive_message(zanvo_conn *conn, zanvo_conn *other = nullptr) {
    char buffer[512];
    auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(2));
    do {
        if (other)
            zanvo_conn_stats(other, nullptr, nullptr);
        std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        if (got > 0)
            return std::string(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return "<nothing>";
}

class OnePortTest : public UdpTest {
  protected:
    void SetUp() override {
        UdpTest::SetUp();
        for (int attempt = 0; attempt < 20 && !listener_; ++attempt) {
            port_ = free_port();
            listener_ = zanvo_openconn(ZANVO_DRIVER_UDP, ("=" + loopback(port_)).c_str());
        }
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(zanvo_listen(listener_), 0);
    }
    void TearDown() override {
        udp_oneport = 0;
        udp_driver.settings = saved_settings_;
        UdpTest::TearDown();
    }

    // The UDP driver's conns resend after rate ms (read at every pump) until the test ends.
    void set_resend_rate(std::int32_t rate) {
        settings_.resend_rate = rate;
        udp_driver.settings = &settings_;
    }
    static constexpr std::int32_t default_resend_rate = default_conn_settings.resend_rate;

    // Connects a raw peer with the id and gives the conn the listener made for it, after the
    // peer has taken the reply.
    zanvo_conn *accept_raw(raw_peer &peer, std::uint32_t id) {
        return test::accept_raw(listener_, port_, peer, id);
    }

    int port_ = 0;
    zanvo_conn *listener_ = nullptr;

  private:
    conn_settings settings_ = default_conn_settings;
    conn_settings *saved_settings_ = udp_driver.settings;
};

} // namespace zanvo::test
