// The workloads of zanvo-bench. Each one moves `count` messages of one size, once through the
// library and once through its floor: plain code doing the least the same delivery needs on the
// same transport (ring copies in memory for Local Host, bare sockets on 127.0.0.1 for UDP).
#pragma once

#include "zanvo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

constexpr int udp_driver = ZANVO_DRIVER_UDP;
constexpr int local_host_driver = ZANVO_DRIVER_LOCAL_HOST;
// The longest reliable message on UDP, and the longest UDP datagram.
constexpr int largest_reliable_udp = ZANVO_MAX_MESSAGE;
constexpr int largest_udp_datagram = 65507;

// Called after every message with the number done so far; returns false to stop early.
using progress_fn = std::function<bool(std::int64_t done)>;

// One side of one workload: sets up, moves `count` messages, tears down. Returns the seconds the
// messages took (set-up and warm-up not counted), or a negative number with `error` set.
using run_fn = std::function<double(int driver, int size, std::int64_t count,
                                    const progress_fn &progress, std::string &error)>;

struct workload {
    const char *name;
    const char *what;
    int largest_local_host; // largest size on the Local Host driver, 0: does not run there
    int largest_udp;        // and on the UDP driver
    run_fn zanvo;
    run_fn floor;
};

// datagram: one channel send and receive; stream: reliable messages one way, each acknowledged;
// round-trip: a reliable message and its reliable echo.
const std::vector<workload> &workloads();
workload idle_tick_workload(); // over 1,000 idle UDP peers: peers_workload.cpp

const char *driver_name(int driver);

// zanvo-bench --settings: prints the settings in force after zanvo_init and where they came from
// (settings_report.cpp). Gives the exit status.
int settings_report();

// zanvo-bench --lossy send|receive: one end of the lossy-network workload over UDP
// (lossy_workload.cpp), run by bench/lossy/lossy_bench.sh on two hosts of a lossy network. The
// receiving end listens at address and prints messages per second and the delivery delay's
// median and 99th percentile over `seconds`. Gives the exit status.
int lossy_run(bool sending, const char *address, int seconds, int size);

// zanvo-bench --lossy serve|play: one end of the game workload (game_workload.cpp), run by
// bench/lossy/paths_bench.sh: lossy::game_conns conns, a message a tick each way on each, for
// `seconds`. The serving end listens at address. Prints what was sent and delivered; gives the
// exit status.
int game_run(bool serving, const char *address, int seconds, int size);

} // namespace bench
