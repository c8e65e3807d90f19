// One end of the lossy and router network tests: `lossy_peer listen ADDRESS` or `lossy_peer
// connect ADDRESS` (ADDRESS as 'a.b.c.d:port'; a listener's may begin with '=' for one port).
// After the handshake each side sends COUNT messages and receives COUNT from the other, at the
// same time; message n carries n and bytes made from n, and must arrive once, as the n-th, byte
// for byte. Reads an optional configuration directory from ZANVO_TEST_CONFIG_DIR (queue sizes
// and resend rate for a lossy link). Prints the conn's peer once it has one, then one summary
// line; exit 0 only when every message arrived as sent.
#include "config/config_file.h"
#include "exchange_message.h"
#include "zanvo.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int32_t udp = 3;

using clock_type = std::chrono::steady_clock;
using zanvo_network_test::message;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The listening side keeps its listener: a lost reply brings the connect packet again, and
// only a poll of the listener answers it.
zanvo_conn *handshake(bool listening, const char *address, clock_type::time_point deadline,
                      zanvo_conn **listener) {
    zanvo_conn *conn = zanvo_openconn(udp, listening ? address : nullptr);
    if (!conn)
        return nullptr;
    if (listening) {
        *listener = conn;
        if (zanvo_listen(conn) != 0)
            return nullptr;
        while (clock_type::now() < deadline)
            if (zanvo_conn *accepted = zanvo_poll_listen(conn))
                return accepted;
        return nullptr;
    }
    if (zanvo_connect(conn, address) != 0)
        return nullptr;
    auto next_poll = clock_type::now();
    while (clock_type::now() < deadline) {
        if (clock_type::now() < next_poll)
            continue;
        if (zanvo_poll_connect(conn) == 1)
            return conn;
        next_poll = clock_type::now() + std::chrono::milliseconds(5);
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "listen") != 0 && std::strcmp(argv[1], "connect") != 0)) {
        std::fprintf(stderr, "usage: lossy_peer listen|connect ADDRESS [COUNT] [SECONDS]\n");
        return 2;
    }
    const bool listening = std::strcmp(argv[1], "listen") == 0;
    const char *role = argv[1];
    const std::uint32_t count = argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : 20000;
    const int limit = argc > 4 ? std::atoi(argv[4]) : 600;
    const auto start = clock_type::now();
    const auto deadline = start + std::chrono::seconds(limit);

    if (zanvo_init() != 0 || zanvo_initdriver(udp) != 1) {
        std::fprintf(stderr, "%s: the UDP driver does not initialise\n", role);
        return 1;
    }
    if (const char *dir = std::getenv("ZANVO_TEST_CONFIG_DIR")) {
        if (zanvo::read_config_file(dir) != 0) {
            std::fprintf(stderr, "%s: cannot read the configuration in %s\n", role, dir);
            return 1;
        }
    }
    zanvo_conn *listener = nullptr;
    zanvo_conn *conn = handshake(listening, argv[2], deadline, &listener);
    if (!conn) {
        std::fprintf(stderr, "%s: no conn with %s\n", role, argv[2]);
        return 1;
    }
    const double handshake_seconds = seconds_since(start);
    // The peer as this side sees it: behind a router, the router's address and port.
    std::printf("%s: conn with %s\n", role, zanvo_getpeer(conn));
    std::fflush(stdout);

    std::uint32_t sent = 0, received = 0;
    std::int32_t held = 1;
    static char buffer[16384];
    while ((received < count || sent < count || held > 0) && clock_type::now() < deadline) {
        if (listener && zanvo_poll_listen(listener)) {
            std::fprintf(stderr, "%s: a second conn from one connect\n", role);
            return 1;
        }
        while (sent < count) {
            std::string m = message(sent + 1);
            if (zanvo_send_rdm(conn, m.data(), static_cast<std::int32_t>(m.size())) != 0)
                break; // the window is full
            ++sent;
        }
        for (int n = 0; n < 64; ++n) {
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got == 0)
                break;
            std::string expected = message(received + 1);
            if (got != static_cast<std::int32_t>(expected.size()) ||
                std::memcmp(buffer, expected.data(), expected.size()) != 0) {
                std::fprintf(stderr, "%s: message %u arrived wrong (%d bytes)\n", role,
                             received + 1, got);
                return 1;
            }
            ++received;
        }
        zanvo_conn_stats(conn, nullptr, &held);
    }
    const double exchange_seconds = seconds_since(start) - handshake_seconds;
    const bool complete = received == count && sent == count && held == 0;

    // Keep answering for a while: the other side may still wait for acknowledgements of its
    // last messages, and each of ours may have been lost.
    const auto linger_end = clock_type::now() + std::chrono::seconds(3);
    while (clock_type::now() < linger_end &&
           clock_type::now() < deadline + std::chrono::seconds(3)) {
        if (listener)
            zanvo_poll_listen(listener);
        std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
        if (got != 0) {
            std::fprintf(stderr, "%s: a message beyond the last one (%d)\n", role, got);
            return 1;
        }
    }
    std::printf("%s: %s; sent %u, received %u in order, %d unacknowledged; handshake %.2f s, "
                "exchange %.2f s\n",
                role, complete ? "complete" : "INCOMPLETE", sent, received, held, handshake_seconds,
                exchange_seconds);
    zanvo_closeconn(conn);
    if (listener)
        zanvo_closeconn(listener);
    zanvo_shutdown();
    return complete ? 0 : 1;
}
