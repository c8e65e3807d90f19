// One side of a long two-way exchange over a Wrapper conn, for the soak and exchange tests: it
// sends its own stream as fast as the window lets it and checks the peer's, message by message.
#pragma once

#include "zanvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace zanvo::test {

// The stream of one direction: message i has a length of 1 to 508 and contents drawn from a
// generator seeded per direction, so sender and receiver make the same stream independently.
class stream {
  public:
    explicit stream(std::uint32_t seed) : rng_(seed) {}
    std::string next() {
        std::string m(std::uniform_int_distribution<int>(1, 508)(rng_), '\0');
        for (char &c : m)
            c = static_cast<char>(rng_());
        return m;
    }

  private:
    std::mt19937 rng_;
};

struct side {
    zanvo_conn *conn = nullptr;
    stream outgoing, expected;
    std::string pending; // drawn from outgoing, refused by a full window
    long sent = 0, received = 0;
    side(std::uint32_t out_seed, std::uint32_t in_seed) : outgoing(out_seed), expected(in_seed) {}

    void send_some(long total) {
        while (sent < total) {
            if (pending.empty())
                pending = outgoing.next();
            if (zanvo_send_rdm(conn, pending.data(), static_cast<std::int32_t>(pending.size())) !=
                0)
                return;
            pending.clear();
            ++sent;
        }
    }
    // False on the first message that is not the next one expected.
    bool receive_all() {
        char buffer[600];
        for (;;) {
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got == 0)
                return true;
            std::string want = expected.next();
            if (got != static_cast<std::int32_t>(want.size()) ||
                want.compare(0, want.size(), buffer, static_cast<std::size_t>(got)) != 0) {
                ADD_FAILURE() << "message " << received << " differs";
                return false;
            }
            ++received;
        }
    }
    std::int32_t outstanding() {
        std::int32_t out = -1;
        zanvo_conn_stats(conn, nullptr, &out);
        return out;
    }
};

// Opens a listener at Local Host port 5000 and connects side a to it from a conn of driver
// `client_driver`; side b gets the accepted conn. The listener, or null when the handshake did not
// end within 1000 polls.
inline zanvo_conn *connect_sides(std::int32_t client_driver, side &a, side &b) {
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
    if (!listener || zanvo_listen(listener) != 0)
        return nullptr;
    a.conn = zanvo_openconn(client_driver, nullptr);
    if (!a.conn || zanvo_connect(a.conn, "5000") != 0)
        return nullptr;
    bool connected = false;
    for (int poll = 0; poll < 1000 && !(connected && b.conn); ++poll) {
        if (!b.conn)
            b.conn = zanvo_poll_listen(listener);
        if (!connected)
            connected = zanvo_poll_connect(a.conn) == 1;
    }
    return connected && b.conn ? listener : nullptr;
}

// Runs the two sides round after round until each has taken total messages of the other and
// holds nothing unacknowledged, at most max_rounds times; tick() begins each round (it moves the
// driven clock on) and gives false to give up. The rounds run, or -1 when a side took a message
// that was not the next one expected.
template <typename Tick>
long run_to_the_end(side &a, side &b, long total, long max_rounds, Tick tick) {
    long rounds = 0;
    for (; rounds < max_rounds && tick(); ++rounds) {
        a.send_some(total);
        b.send_some(total);
        if (!a.receive_all() || !b.receive_all())
            return -1;
        if (a.received == total && b.received == total && a.outstanding() == 0 &&
            b.outstanding() == 0)
            break;
    }
    return rounds;
}

} // namespace zanvo::test
