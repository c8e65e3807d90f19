// One end of the lossy and router network tests: `lossy_peer listen ADDRESS` or `lossy_peer
// connect ADDRESS` (ADDRESS as 'a.b.c.d:port'; a listener's may begin with '=' for one port).
// After the handshake each side sends COUNT messages and receives COUNT from the other, at the
// same time; message n carries n and bytes made from n, and must arrive once, as the n-th, byte
// for byte. A host of the installed interface: its settings come from the file that ZANVO_CONFIG
// names, which zanvo_init reads. A listener given PEERS accepts that many conns and exchanges with
// each at once. Prints each conn's peer once it has one, then a summary line for each; exit 0
// only when every message arrived as sent. It answers its peer for 10 s after its own exchange
// ends (LOSSY_PEER_LINGER: other seconds), or until the peer's farewell.
#include "exchange_message.h"
#include "zanvo.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using zanvo_network_test::message;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The listening side keeps its listener: a lost reply brings the connect packet again, and
// only a poll of the listener answers it. A listener gathers PEERS conns.
bool handshake(bool listening, const char *address, std::size_t peers,
               clock_type::time_point deadline, zanvo_conn **listener,
               std::vector<zanvo_conn *> &conns) {
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, listening ? address : nullptr);
    if (!conn)
        return false;
    if (listening) {
        *listener = conn;
        if (zanvo_listen(conn) != 0)
            return false;
        while (conns.size() < peers && clock_type::now() < deadline)
            if (zanvo_conn *accepted = zanvo_poll_listen(conn))
                conns.push_back(accepted);
        return conns.size() == peers;
    }
    conns.push_back(conn);
    if (zanvo_connect(conn, address) != 0)
        return false;
    auto next_poll = clock_type::now();
    while (clock_type::now() < deadline) {
        if (clock_type::now() < next_poll)
            continue;
        if (zanvo_poll_connect(conn) == 1)
            return true;
        next_poll = clock_type::now() + std::chrono::milliseconds(5);
    }
    return false;
}

// One conn's half of the exchange.
struct exchange {
    zanvo_conn *conn;
    std::uint32_t sent = 0, received = 0;
    std::int32_t held = 1; // sent and not yet acknowledged

    bool done(std::uint32_t count) const { return received == count && sent == count && held == 0; }

    // Sends what the window takes and receives what has come; false when a message arrived
    // wrong (said on the standard error).
    bool turn(std::uint32_t count, const char *role) {
        static char buffer[16384];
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
                std::fprintf(stderr, "%s: message %u arrived wrong (%d bytes) from %s\n", role,
                             received + 1, got, zanvo_getpeer(conn));
                return false;
            }
            ++received;
        }
        // With liveness on (the file may turn it on) no conn may be lost while its peer answers.
        if (std::int32_t lost = zanvo_conn_stats(conn, nullptr, &held)) {
            std::fprintf(stderr, "%s: the conn with %s was lost (%d) while its peer answered\n",
                         role, zanvo_getpeer(conn), lost);
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "listen") != 0 && std::strcmp(argv[1], "connect") != 0)) {
        std::fprintf(stderr,
                     "usage: lossy_peer listen|connect ADDRESS [COUNT] [SECONDS] [PEERS]\n");
        return 2;
    }
    const bool listening = std::strcmp(argv[1], "listen") == 0;
    const char *role = argv[1];
    const std::uint32_t count = argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : 20000;
    const int limit = argc > 4 ? std::atoi(argv[4]) : 600;
    const std::size_t peers =
        listening && argc > 5 ? static_cast<std::size_t>(std::atoi(argv[5])) : 1;
    if (peers < 1 || peers > 100) {
        std::fprintf(stderr, "%s: PEERS is 1 to 100 (got %s)\n", role, argv[5]);
        return 2;
    }
    const auto start = clock_type::now();
    const auto deadline = start + std::chrono::seconds(limit);

    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1) {
        std::fprintf(stderr, "%s: the UDP driver does not initialise\n", role);
        return 1;
    }
    zanvo_conn *listener = nullptr;
    std::vector<zanvo_conn *> conns;
    const bool connected = handshake(listening, argv[2], peers, deadline, &listener, conns);
    // The peers as this side sees them: behind a router, the router's address and a port each.
    if (listening || connected)
        for (zanvo_conn *conn : conns)
            std::printf("%s: conn with %s\n", role, zanvo_getpeer(conn));
    std::fflush(stdout);
    if (!connected) {
        std::fprintf(stderr, "%s: no conn with %s\n", role, argv[2]);
        return 1;
    }
    const double handshake_seconds = seconds_since(start);

    std::vector<exchange> exchanges;
    for (zanvo_conn *conn : conns)
        exchanges.push_back(exchange{conn});
    auto all_done = [&] {
        for (const exchange &x : exchanges)
            if (!x.done(count))
                return false;
        return true;
    };
    while (!all_done() && clock_type::now() < deadline) {
        if (listener && zanvo_poll_listen(listener)) {
            std::fprintf(stderr, "%s: a conn beyond the %zu expected\n", role, peers);
            return 1;
        }
        for (exchange &x : exchanges)
            if (!x.turn(count, role))
                return 1;
    }
    const double exchange_seconds = seconds_since(start) - handshake_seconds;
    const bool complete = all_done();

    // Keep answering for a while: the other side may still wait for acknowledgements of its
    // last messages, and each of ours may have been lost. Its resends of them back off to a
    // second apart (the recommended file's ceiling), so 10 s, or LOSSY_PEER_LINGER seconds: at
    // 40% loss each way a resend and its ack both pass about one time in three, and 10 tries miss
    // about once in a hundred. A peer's farewell (liveness on) says that it is done, and ends the
    // wait for its conn.
    const char *linger_text = std::getenv("LOSSY_PEER_LINGER");
    const auto linger = std::chrono::seconds(linger_text ? std::atoi(linger_text) : 10);
    static char buffer[16384];
    const auto linger_end = clock_type::now() + linger;
    bool answering = true;
    while (answering && clock_type::now() < linger_end && clock_type::now() < deadline + linger) {
        if (listener)
            zanvo_poll_listen(listener);
        answering = false;
        for (const exchange &x : exchanges) {
            std::int32_t got = zanvo_receive_rdm(x.conn, buffer, sizeof buffer);
            if (got != 0) {
                std::fprintf(stderr, "%s: a message beyond the last one (%d)\n", role, got);
                return 1;
            }
            answering |= zanvo_conn_stats(x.conn, nullptr, nullptr) != ZANVO_CONN_LOST_CLOSED;
        }
    }
    for (const exchange &x : exchanges) {
        std::printf("%s: %s; sent %u, received %u in order, %d unacknowledged; handshake %.2f s, "
                    "exchange %.2f s\n",
                    role, x.done(count) ? "complete" : "INCOMPLETE", x.sent, x.received, x.held,
                    handshake_seconds, exchange_seconds);
        zanvo_closeconn(x.conn);
    }
    if (listener)
        zanvo_closeconn(listener);
    zanvo_shutdown();
    return complete ? 0 : 1;
}
