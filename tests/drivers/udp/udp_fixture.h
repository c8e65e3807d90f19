// Scaffolding for tests over the UDP driver on 127.0.0.1: the library with driver 3 initialised,
// the driver's settings restored afterwards, free ports and bounded waits for datagrams.
#pragma once

#include "drivers/udp/udp_settings.h"
#include "support/library_fixture.h"
#include "support/progress.h"
#include "zanvo.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {

class UdpTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(zanvo_initdriver(ZANVO_DRIVER_UDP), 1);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        udp_port = 24785;
        udp_forceport = 0;
        udp_disable = 0;
    }
};

// The port of an address text 'a.b.c.d:port' or ':port'.
inline int port_of(const char *address) {
    const char *colon = std::strchr(address, ':');
    return colon ? std::atoi(colon + 1) : -1;
}

// A port that the system just gave out and took back: free unless someone races for it.
inline int free_port() {
    zanvo_channel *probe = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
    if (!probe)
        return -1;
    int port = port_of(zanvo_getlocaladdress(probe));
    zanvo_closechannel(probe);
    return port;
}

// The texts are appended to their prefix: g++ 12 at -O3 reports a false -Wrestrict inside
// std::string for `"literal" + std::string`.
inline std::string loopback(int port) {
    return std::string("127.0.0.1:").append(std::to_string(port));
}

// The binding of every local interface on the port.
inline std::string any_address(int port) {
    return std::string(":").append(std::to_string(port));
}

// A channel on 127.0.0.1 at a free port; null when none could be had. Another process may take
// the free port before it is bound again, so a few are tried.
inline zanvo_channel *open_loopback() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = free_port();
        if (port <= 0)
            return nullptr;
        if (zanvo_channel *channel = zanvo_openchannel(ZANVO_DRIVER_UDP, loopback(port).c_str()))
            return channel;
    }
    return nullptr;
}

// Channels on 127.0.0.1 that a test opens and never asks: with them the driver has channels
// enough for its readiness set, and the channels the test asks are answered from snapshots. The
// library closes them at shutdown. Fewer than count when ports ran out.
inline std::vector<zanvo_channel *> open_idle_channels(int count) {
    std::vector<zanvo_channel *> channels;
    for (int i = 0; i < count; ++i) {
        if (zanvo_channel *channel = open_loopback())
            channels.push_back(channel);
    }
    return channels;
}

// Waits up to two seconds (longer in the slow legs) for a datagram to arrive on the channel.
inline bool wait_readable(zanvo_channel *channel) {
    const auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(2));
    do {
        if (zanvo_query(channel))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Polls a listener and a connecting client until the client is connected and the listener has
// produced the accepted conn; gives that conn, or null after ten seconds (longer in the slow legs).
inline zanvo_conn *accept_client(zanvo_conn *listener, zanvo_conn *client) {
    zanvo_conn *accepted = nullptr;
    bool connected = false;
    auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(10));
    while ((!accepted || !connected) && std::chrono::steady_clock::now() < deadline) {
        if (!accepted)
            accepted = zanvo_poll_listen(listener);
        if (!connected) {
            int state = zanvo_poll_connect(client);
            if (state < 0)
                return nullptr;
            connected = state == 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return connected ? accepted : nullptr;
}

// The test messages of one direction: numbered from 1, of varied lengths with every 97th of the
// largest deliverable size, 16380 bytes, and bytes that depend on number and direction.
inline constexpr int largest_message = 16380;

inline int message_length(int number) {
    return number % 97 == 0 ? largest_message : 1 + (number * 37) % 300;
}

inline void fill_message(int number, int direction, unsigned char *out) {
    for (int j = 0, n = message_length(number); j < n; ++j)
        out[j] = static_cast<unsigned char>(number * 131 + j * 7 + direction);
}

// Sends count messages of direction out and takes count messages of direction in on one conn,
// checking each; then goes on pumping until the peer has acknowledged everything and has been
// quiet for longer than a resend interval, so that a resend of its last messages (whose
// acknowledgement was lost) is still answered. Gives up when no message has gone or come for
// stall (stretched in the slow legs). Gives an empty text on success, else what went wrong.
inline std::string exchange(zanvo_conn *conn, int out, int in, int count,
                            std::chrono::seconds stall) {
    std::vector<unsigned char> message(largest_message), expected(largest_message),
        received(largest_message + 1);
    int sent = 0, taken = 0;
    // Everything deliverable is taken after each call that pumps: the receiving window moves only
    // on delivery, one pump may store up to 10 messages, and data beyond the window is dropped
    // until its resend a full resend interval later.
    auto take_all = [&]() -> std::string {
        for (;;) {
            int length =
                zanvo_receive_rdm(conn, received.data(), static_cast<int>(received.size()));
            if (length < 0)
                return "receive_rdm gave -1 after " + std::to_string(taken) + " messages";
            if (length == 0)
                return "";
            int number = taken + 1;
            if (number > count)
                return "a message beyond the last one arrived";
            fill_message(number, in, expected.data());
            if (length != message_length(number) ||
                std::memcmp(received.data(), expected.data(), static_cast<size_t>(length)) != 0)
                return "message " + std::to_string(number) + " differs (length " +
                       std::to_string(length) + ")";
            ++taken;
        }
    };
    progress_deadline deadline(stall, std::chrono::seconds(500));
    while (sent < count || taken < count) {
        if (!deadline.running(sent + taken))
            return deadline.why() + " after " + std::to_string(sent) + " sent, " +
                   std::to_string(taken) + " received";
        // At most 4 in flight: what the receiver holds undelivered still counts against its
        // window, so 10 stored by one pump and 4 in flight stay inside a window of 16, while more
        // in flight now and then overruns it and stalls for a resend interval (8 in flight made
        // the run ten times slower under AddressSanitizer).
        std::int32_t unacknowledged = 0;
        zanvo_conn_stats(conn, nullptr, &unacknowledged);
        if (std::string fault = take_all(); !fault.empty())
            return fault;
        if (sent < count && unacknowledged < 4) {
            fill_message(sent + 1, out, message.data());
            if (zanvo_send_rdm(conn, message.data(), message_length(sent + 1)) == 0)
                ++sent;
        }
        if (std::string fault = take_all(); !fault.empty())
            return fault;
    }
    auto quiet_since = std::chrono::steady_clock::now();
    while (deadline.running(sent + taken)) {
        std::int32_t unacknowledged = 0;
        zanvo_conn_stats(conn, nullptr, &unacknowledged);
        if (zanvo_receive_rdm(conn, received.data(), static_cast<int>(received.size())) != 0)
            return "a message beyond the last one arrived";
        if (unacknowledged != 0)
            quiet_since = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(1200))
            return "";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return "messages stayed unacknowledged";
}

} // namespace zanvo::test
