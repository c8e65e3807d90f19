// idle-tick: a server's tick over 1,000 idle peers on UDP, one zanvo_receive_rdm on each accepted
// conn, against one epoll_wait over 1,000 UDP sockets plus a touch of each peer's record. A
// "message" of the table is one peer visited; bench/peers/peers_bench has the full set (more
// peers, busy ticks, accepts, ENet).
#include "workloads.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bench {

namespace {

using clock_type = std::chrono::steady_clock;
// Keep this a multiple of 100: connect_all opens clients in whole batches of 100 and then wants
// exactly this many accepted. The error text and the workload description spell out 1000
// separately.
constexpr int peers = 1000;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Connects `peers` client conns to a listener on 127.0.0.1; false when they do not all connect.
bool connect_all(zanvo_conn *&listener, std::vector<zanvo_conn *> &clients,
                 std::vector<zanvo_conn *> &accepted) {
    // A port that cannot be opened or listened on is passed over, so with 43000 taken the listener
    // lands on 43001. Once one listens, the loop condition ends the search after this pass,
    // whether or not the peers connect.
    for (int port = 43000; port < 43100 && !listener; ++port) {
        std::string address = "127.0.0.1:" + std::to_string(port);
        listener = zanvo_openconn(udp_driver, address.c_str());
        if (listener && zanvo_listen(listener) != 0) {
            zanvo_closeconn(listener);
            listener = nullptr;
        }
        if (!listener)
            continue;
        auto deadline = clock_type::now() + std::chrono::seconds(60);
        // Batches bound how many handshakes are under way at once; all ten share the one 60-second
        // deadline.
        for (int first = 0; first < peers && clock_type::now() < deadline; first += 100) {
            std::vector<zanvo_conn *> waiting;
            for (int i = first; i < first + 100; ++i) {
                zanvo_conn *conn = zanvo_openconn(udp_driver, nullptr);
                if (!conn || zanvo_connect(conn, address.c_str()) != 0)
                    return false;
                clients.push_back(conn);
                waiting.push_back(conn);
            }
            // Both ends live in this one thread, so each pass serves the listener and then the
            // clients; waiting on either alone would stall the handshake. The batch beginning at
            // 300 is done when no client waits and 400 conns have been accepted in total.
            while ((!waiting.empty() || static_cast<int>(accepted.size()) < first + 100) &&
                   clock_type::now() < deadline) {
                while (zanvo_conn *conn = zanvo_poll_listen(listener))
                    accepted.push_back(conn);
                std::erase_if(waiting, [](zanvo_conn *c) { return zanvo_poll_connect(c) == 1; });
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    return static_cast<int>(accepted.size()) == peers;
}

// The clock starts after the peers are connected, so setup is not measured, while the progress
// calls are. Gives -1 with error set when setup fails.
double zanvo_idle_tick(int driver, int, std::int64_t count, const progress_fn &progress,
                       std::string &error) {
    if (zanvo_init() != 0 || zanvo_initdriver(driver) != 1) {
        error = "the UDP driver does not initialise";
        return -1;
    }
    zanvo_conn *listener = nullptr;
    std::vector<zanvo_conn *> clients, accepted;
    double seconds = -1;
    if (!connect_all(listener, clients, accepted)) {
        error = "not all 1000 peers connected";
    } else {
        char buffer[64];
        auto start = clock_type::now();
        // The inner bound on done cuts the last round short: a count of 2500 makes rounds of 1000,
        // 1000 and 500 visits. When progress returns false the run ends early and the time so far
        // is returned.
        for (std::int64_t done = 0; done < count;) {
            for (int i = 0; i < peers && done < count; ++i, ++done)
                zanvo_receive_rdm(accepted[static_cast<std::size_t>(i)], buffer, sizeof buffer);
            if (!progress(done))
                break;
        }
        seconds = seconds_since(start);
    }
    zanvo_shutdown();
    return seconds;
}

struct peer_record {
    int fd;
    std::uint32_t ticks;
};

// An empty error is the sign that setup succeeded, so the caller must pass it in empty; otherwise
// nothing is timed and the result is -1.
double floor_idle_tick(int, int, std::int64_t count, const progress_fn &progress,
                       std::string &error) {
    int set = epoll_create1(0);
    std::vector<peer_record> records;
    for (int i = 0; i < peers; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // The port stays zero, so bind lets the system choose a free one for each socket.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        epoll_event e{};
        e.events = EPOLLIN;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) != 0) {
            error = "no socket for the floor";
            break;
        }
        records.push_back({fd, 0});
    }
    double seconds = -1;
    if (error.empty()) {
        std::vector<epoll_event> events(peers);
        auto start = clock_type::now();
        for (std::int64_t done = 0; done < count;) {
            // A zero timeout makes this return at once. Its result is not needed, since the loop
            // below touches the records whether or not a socket is ready.
            epoll_wait(set, events.data(), peers, 0);
            for (int i = 0; i < peers && done < count; ++i, ++done)
                ++records[static_cast<std::size_t>(i)].ticks;
            if (!progress(done))
                break;
        }
        seconds = seconds_since(start);
    }
    for (const peer_record &r : records)
        close(r.fd);
    close(set);
    return seconds;
}

} // namespace

// Both functions ignore their second argument, so its value changes neither measurement.
workload idle_tick_workload() {
    return {"idle-tick",
            "receive on each of 1000 idle accepted conns",
            0,
            largest_udp_datagram,
            zanvo_idle_tick,
            floor_idle_tick};
}

} // namespace bench
