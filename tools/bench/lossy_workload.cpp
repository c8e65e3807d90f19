// zanvo-bench's lossy-network workload: one end of a reliable stream between two processes, run
// by bench/lossy/lossy_bench.sh on the two hosts of a lossy network of namespaces. The receiving
// end listens, counts what is delivered for the measured seconds (messages per second, delivery
// delay median and 99th percentile) and checks that every message comes once and in order; the
// sending end connects and keeps its sending window full of stamped messages. Both ends go on
// for a few seconds after the measured ones, so that the other end can finish in step.
#include "lossy_message.h"
#include "workloads.h"

#include "zanvo.h"

#include <chrono>
#include <thread>

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto handshake_limit = std::chrono::seconds(30);
constexpr auto linger = std::chrono::seconds(3);

zanvo_conn *accept_one(zanvo_conn *listener, clock_type::time_point deadline) {
    while (clock_type::now() < deadline)
        if (zanvo_conn *conn = zanvo_poll_listen(listener))
            return conn;
    return nullptr;
}

bool connect_to(zanvo_conn *conn, const char *address, clock_type::time_point deadline) {
    if (zanvo_connect(conn, address) != 0)
        return false;
    while (clock_type::now() < deadline) {
        if (zanvo_poll_connect(conn) == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // each poll sends again
    }
    return false;
}

int receive_side(zanvo_conn *listener, int seconds, int size) {
    zanvo_conn *conn = accept_one(listener, clock_type::now() + handshake_limit);
    if (!conn) {
        std::fprintf(stderr, "zanvo-bench: no peer connected\n");
        return 1;
    }
    lossy::tally seen;
    static unsigned char buffer[16384];
    const auto start = clock_type::now();
    const auto counted_until = start + std::chrono::seconds(seconds);
    const auto end = counted_until + linger;
    for (auto now = start; now < end; now = clock_type::now()) {
        zanvo_poll_listen(listener); // a lost reply brings the connect packet again
        for (int n = 0; n < 64; ++n) {
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got == 0)
                break;
            seen.take(buffer, got, size, now < counted_until);
        }
    }
    seen.report("zanvo", seconds);
    return seen.broken ? 1 : 0;
}

int send_side(zanvo_conn *conn, const char *address, int seconds, int size) {
    if (!connect_to(conn, address, clock_type::now() + handshake_limit)) {
        std::fprintf(stderr, "zanvo-bench: no conn with %s\n", address);
        return 1;
    }
    static unsigned char message[16384];
    std::uint32_t sent = 0;
    const auto end = clock_type::now() + std::chrono::seconds(seconds) + 2 * linger;
    while (clock_type::now() < end) {
        for (;;) {
            lossy::stamp(message, size, sent + 1);
            if (zanvo_send_rdm(conn, message, size) != 0)
                break; // the window is full
            ++sent;
        }
        zanvo_conn_stats(conn, nullptr, nullptr); // takes acks in, resends what is due
    }
    std::printf("zanvo: sent %u\n", sent);
    return 0;
}

} // namespace

int lossy_run(bool sending, const char *address, int seconds, int size) {
    if (zanvo_init() != 0 || zanvo_initdriver(udp_driver) != 1) {
        std::fprintf(stderr, "zanvo-bench: the UDP driver does not initialise\n");
        return 1;
    }
    zanvo_conn *conn = zanvo_openconn(udp_driver, sending ? nullptr : address);
    int status = 1;
    if (!conn)
        std::fprintf(stderr, "zanvo-bench: cannot open a conn%s%s\n", sending ? "" : " at ",
                     sending ? "" : address);
    else if (!sending && zanvo_listen(conn) != 0)
        std::fprintf(stderr, "zanvo-bench: cannot listen at %s\n", address);
    else
        status =
            sending ? send_side(conn, address, seconds, size) : receive_side(conn, seconds, size);
    zanvo_shutdown();
    return status;
}

} // namespace bench
