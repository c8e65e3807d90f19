// The longest single accept while a one-port listener on 127.0.0.1 grows to many peers: every
// accept adds the peer to the listener's index, the peer's channel to the shared socket's sorting
// table and the conn to the library's list, and each of those tables doubles now and then. The
// peers share the listener's socket, so their number is not bounded by descriptors. Each connect
// packet comes from a plain socket of its own at an address of 127.0.0.0/8 of its own, so that
// every peer is a new peer with an address of its own, as on a real server.
//
// The listener grows to the same size in each of three rounds; each accept counts with its least
// time over the rounds, so that what a busy machine does to one call now and then (another
// process on the processor, a page the system hands out late) does not pass for the library's
// work, while a stall that the library does at the n-th accept shows in every round. Counters,
// in the thread's processor time of the poll_listen that made the conn: the longest accept, the
// 99.9th percentile and the median.
#include "wrapper/wire.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int rounds = 3;

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

zanvo_conn *open_one_port_listener(std::uint16_t &port) {
    for (port = 42100; port < 42200; ++port) {
        std::string binding = "=127.0.0.1:" + std::to_string(port);
        if (zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str())) {
            if (zanvo_listen(conn) == 0)
                return conn;
            zanvo_closeconn(conn);
        }
    }
    return nullptr;
}

// Sends peer n's connect packet from 127.x.y.z, one address per peer, and closes the socket.
bool send_connect(std::uint32_t n, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | (n + 2));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000001u);
    unsigned char packet[zanvo::connect_packet_size];
    zanvo::write_connect_packet(packet, 7);
    bool sent = bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
                sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to),
                       sizeof to) == static_cast<ssize_t>(sizeof packet);
    close(fd);
    return sent;
}

void BM_AcceptWhileGrowing(benchmark::State &state) {
    const auto peers = static_cast<std::uint32_t>(state.range(0));
    std::vector<double> least(peers, std::numeric_limits<double>::max());
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1) {
                state.SkipWithError("the UDP driver does not initialise");
                return;
            }
            std::uint16_t port = 0;
            zanvo_conn *listener = open_one_port_listener(port);
            if (!listener) {
                state.SkipWithError("no listener on 127.0.0.1");
                zanvo_shutdown();
                return;
            }
            for (std::uint32_t n = 0; n < peers; ++n) {
                if (!send_connect(n, port)) {
                    state.SkipWithError("a connect packet could not be sent");
                    break;
                }
                // The listener may trust its last read of the socket for a few milliseconds: a
                // packet that no send of the library announced is found once that has passed.
                zanvo_conn *conn = nullptr;
                double took = 0;
                for (int poll = 0; !conn && poll < 10000000; ++poll) {
                    double start = thread_cpu_us();
                    conn = zanvo_poll_listen(listener);
                    took = thread_cpu_us() - start;
                }
                if (!conn) {
                    state.SkipWithError("an accept failed");
                    break;
                }
                least[n] = std::min(least[n], took);
            }
            zanvo_shutdown(); // closes every conn and channel
        }
    }
    std::sort(least.begin(), least.end());
    state.counters["worst_us"] = least.back();
    state.counters["p999_us"] = least[least.size() * 999 / 1000];
    state.counters["median_us"] = least[least.size() / 2];
}
BENCHMARK(BM_AcceptWhileGrowing)
    ->ArgName("peers")
    ->Arg(1 << 14)
    ->Arg(1 << 17)
    ->Arg(1 << 19)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
