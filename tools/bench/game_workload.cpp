// zanvo-bench's game workload: one end of a game's traffic between two processes, run by
// bench/lossy/paths_bench.sh on two hosts of a network of namespaces. The serving end listens and
// accepts game_conns conns; the playing end opens as many and connects them. Every tick (1/30 s)
// each end sends one stamped message on every conn and takes what has come, as a game's frame
// loop does, and checks that each conn's messages come once and in order. After the measured
// seconds both ends go on answering for a while without sending, so that the last messages land.
#include "lossy_message.h"
#include "workloads.h"

#include "zanvo.h"

#include <chrono>
#include <thread>
#include <vector>

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto tick = std::chrono::microseconds(1000000 / lossy::game_ticks_per_second);
constexpr auto handshake_limit = std::chrono::seconds(30);
constexpr auto linger = std::chrono::seconds(3);

struct game_conn {
    zanvo_conn *conn = nullptr;
    std::uint32_t sent = 0;
    lossy::tally seen;
    bool connected = false;
};

bool accept_all(zanvo_conn *listener, std::vector<game_conn> &conns) {
    std::size_t accepted = 0;
    for (auto deadline = clock_type::now() + handshake_limit;
         accepted < conns.size() && clock_type::now() < deadline;)
        if (zanvo_conn *conn = zanvo_poll_listen(listener))
            conns[accepted++].conn = conn;
    return accepted == conns.size();
}

bool connect_all(std::vector<game_conn> &conns, const char *address) {
    for (game_conn &g : conns)
        if (!(g.conn = zanvo_openconn(udp_driver, nullptr)) || zanvo_connect(g.conn, address) != 0)
            return false;
    std::size_t connected = 0;
    for (auto deadline = clock_type::now() + handshake_limit;
         connected < conns.size() && clock_type::now() < deadline;) {
        for (game_conn &g : conns)
            if (!g.connected && zanvo_poll_connect(g.conn) == 1) {
                g.connected = true;
                ++connected;
            }
        std::this_thread::sleep_for(tick); // each poll sends again, once a frame as a game does
    }
    return connected == conns.size();
}

// The frame loop: `sending` until `stop_sending`, answering until `end`.
void play(zanvo_conn *listener, std::vector<game_conn> &conns, int size,
          clock_type::time_point counted_until, clock_type::time_point end) {
    static unsigned char buffer[16384];
    static unsigned char message[16384];
    for (auto next = clock_type::now(); next < end; next += tick) {
        std::this_thread::sleep_until(next);
        auto now = clock_type::now();
        if (listener)
            zanvo_poll_listen(listener); // a lost reply brings the connect packet again
        for (game_conn &g : conns) {
            if (now < counted_until) {
                lossy::stamp(message, size, g.sent + 1);
                if (zanvo_send_rdm(g.conn, message, size) == 0)
                    ++g.sent;
            }
            for (int n = 0; n < 64; ++n) {
                std::int32_t got = zanvo_receive_rdm(g.conn, buffer, sizeof buffer);
                if (got == 0)
                    break;
                g.seen.take(buffer, got, size, true);
            }
        }
    }
}

} // namespace

int game_run(bool serving, const char *address, int seconds, int size) {
    if (zanvo_init() != 0 || zanvo_initdriver(udp_driver) != 1) {
        std::fprintf(stderr, "zanvo-bench: the UDP driver does not initialise\n");
        return 1;
    }
    std::vector<game_conn> conns(lossy::game_conns);
    zanvo_conn *listener = serving ? zanvo_openconn(udp_driver, address) : nullptr;
    bool ready = serving ? listener && zanvo_listen(listener) == 0 && accept_all(listener, conns)
                         : connect_all(conns, address);
    int status = 1;
    if (!ready) {
        std::fprintf(stderr, "zanvo-bench: not all %d conns %s %s\n", lossy::game_conns,
                     serving ? "accepted at" : "connected to", address);
    } else {
        auto start = clock_type::now();
        auto counted_until = start + std::chrono::seconds(seconds);
        play(listener, conns, size, counted_until, counted_until + linger);
        std::uint64_t sent = 0, delivered = 0;
        bool broken = false;
        for (game_conn &g : conns) {
            sent += g.sent;
            delivered += g.seen.next - 1;
            broken = broken || g.seen.broken;
        }
        std::printf("zanvo game: sent %llu, delivered %llu on %d conns; %s\n",
                    static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(delivered), lossy::game_conns,
                    broken ? "BROKEN" : "exact");
        status = broken ? 1 : 0;
    }
    zanvo_shutdown();
    return status;
}

} // namespace bench
