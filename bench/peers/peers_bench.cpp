// peers_bench: a server's tick over many connected peers on 127.0.0.1, side by side in one run:
// a one-port listener (bound with '=': every accepted conn on the listener's socket), a listener
// of today's mode (a socket per accepted conn), ENet (when built with it) and a floor of plain
// sockets, one per peer.
//
//     peers_bench [--rounds N] [--per-process N] [PEERS...]   (--help tells more)
//                                  (default: 1 round of 100 1000 10000 50000, 10000 per process)
//
// For each peer count the clients run in child processes of at most 10,000 peers each (a process
// here may hold at most 20,000 descriptors; --per-process sets another bound), for the floor too,
// and each server in a process of its own; each busy tick starts 5 ms after the clients have sent.
// A side that would hold more descriptors than the limit allows (today's mode and the floor hold
// one per peer) or more peers than ENet's 4,095 does not run at that count, and the table says why.
// - idle tick: one zanvo_receive_rdm on every accepted conn, nothing waiting; ENet: one
//   enet_host_service(server, &event, 0); floor: one epoll_wait over as many UDP sockets plus a
//   touch of each peer's record; at 1,000 and 10,000 peers a line under it tells whether the
//   one-port tick meets its goal (at most 4x ENet's, and under 0.5 ms);
// - busy tick: every peer has one message waiting and the tick delivers all of them in one pass
//   over the conns; ENet: enet_host_service until it has no more events, then a flush; floor:
//   epoll_wait, then per message a recvfrom and an 8-byte acknowledgement sendto;
// - accept: the time of each zanvo_poll_listen that made a conn (ENet: each service call that gave
//   a connect event), as the median of the first 100 peers and of the last 100;
// - memory: resident bytes per peer of the server process;
// - round trip: one conn, a client process and a server process that echoes, both polling; the
//   median of 2,000 round trips of a 16-byte message, one-port against today's mode.
// Figures are medians of repeated ticks. With --rounds the sides run one after another in each
// round, and a ratio is the median of the rounds' own ratios. ENet and the one-port listener take
// every peer's datagram of a busy tick on one socket, so both get a receive buffer of 64 MB.
#include "base/hooks.h"
#include "options.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef ZANVO_BENCH_ENET
#include <enet/enet.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int idle_repeats = 21;
constexpr int busy_repeats = 21;
constexpr int enet_peer_limit = 4095;
constexpr int largest_peer_count = 50000;
int peers_per_client_process = 10000; // --per-process
constexpr int round_trips = 2000;
constexpr int round_trip_warm_up = 200;

double ns_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// A port on 127.0.0.1 that the system just gave out and took back.
int free_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// The library clock a resend interval ahead, so that a conn's first packets go out at once.
std::int32_t clock_ahead() {
    return zanvo::default_time_hook() + 10000;
}

// The child process of the clients and the pipes to it: the server writes one-byte commands
// ('s': one message on every conn, 'q': close all and exit), the child answers 'r' when done.
struct child_process {
    pid_t pid = -1;
    int command = -1, answer = -1;

    template <typename Body> bool start(Body body) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            std::_Exit(body(down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        command = down[1];
        answer = up[0];
        return pid > 0;
    }
    bool ask(char what) {
        char reply = 0;
        return (what == 0 || write(command, &what, 1) == 1) && read(answer, &reply, 1) == 1 &&
               reply == 'r';
    }
    void stop() {
        char quit = 'q';
        if (write(command, &quit, 1) != 1)
            kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(command);
        close(answer);
    }
};

// The clients' processes: peers split into slices of at most peers_per_client_process, one child
// each; a command goes to every child and the answer is theirs together.
struct client_group {
    std::vector<child_process> children;

    // body(first, count, slice, command, answer) runs the slice's clients.
    template <typename Body> bool start(int peers, Body body) {
        for (int first = 0, slice = 0; first < peers; first += peers_per_client_process, ++slice) {
            int count = std::min(peers_per_client_process, peers - first);
            children.emplace_back();
            if (!children.back().start(
                    [&](int c, int a) { return body(first, count, slice, c, a); }))
                return false;
        }
        return true;
    }
    bool ask(char what) {
        if (what != 0)
            for (child_process &child : children)
                if (write(child.command, &what, 1) != 1)
                    return false;
        bool all = true;
        for (child_process &child : children)
            all = child.ask(0) && all;
        return all;
    }
    void stop() {
        for (child_process &child : children)
            child.stop();
        children.clear();
    }
};

// Waits for the next command while `idle` keeps the clients' side going; 0 on a closed pipe.
template <typename Idle> char next_command(int fd, Idle idle) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) {
            char c = 0;
            return read(fd, &c, 1) == 1 ? c : 0;
        }
        idle();
    }
}

// Plain data: a server side runs in a process of its own (so that its resident size is its own)
// and hands its figures back through a pipe.
struct figures {
    double idle_ns = -1, busy_ns = -1, first_accepts_ns = -1, last_accepts_ns = -1;
    double rss_per_peer = -1;
    char note[96] = "";
};

void set_note(figures &f, const std::string &text) {
    std::snprintf(f.note, sizeof f.note, "%s", text.c_str());
}

template <typename Run> figures in_own_process(Run run) {
    figures f;
    int up[2];
    if (pipe(up) != 0)
        return f;
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        figures mine = run();
        std::_Exit(write(up[1], &mine, sizeof mine) == sizeof mine ? 0 : 1);
    }
    close(up[1]);
    if (pid < 0 || read(up[0], &f, sizeof f) != sizeof f)
        set_note(f, "the server process failed");
    close(up[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return f;
}

void accept_medians(const std::vector<double> &accepts, figures &f) {
    std::size_t n = accepts.size(), k = std::min<std::size_t>(100, n);
    f.first_accepts_ns = median({accepts.begin(), accepts.begin() + static_cast<long>(k)});
    f.last_accepts_ns = median({accepts.end() - static_cast<long>(k), accepts.end()});
}

// ---- Zanvo ----

// A conn of slice `slice` on 127.0.0.(2 + slice), at the next port from `next_port` that is free:
// 50,000 clients are more than the system's ephemeral ports of one address. The ports stay
// below the ephemeral range, where the servers' own sockets are. Null when none is left.
zanvo_conn *open_client_conn(int slice, int &next_port) {
    std::string address = "127.0.0." + std::to_string(2 + slice) + ":";
    for (; next_port < 32768; ++next_port)
        if (zanvo_conn *conn =
                zanvo_openconn(ZANVO_DRIVER_UDP, (address + std::to_string(next_port)).c_str())) {
            ++next_port;
            return conn;
        }
    return nullptr;
}

int zanvo_clients(int port, int peers, int slice, int commands, int answers) {
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
        return 1;
    zanvo::time_hook = clock_ahead;
    std::string target = "127.0.0.1:" + std::to_string(port);
    std::vector<zanvo_conn *> conns;
    int next_port = 20000;
    // Batches of 100 connect at once, each polled about every 200 us until connected.
    auto deadline = clock_type::now() + std::chrono::seconds(120);
    for (int first = 0; first < peers && clock_type::now() < deadline; first += 100) {
        std::vector<zanvo_conn *> waiting;
        for (int i = first; i < std::min(peers, first + 100); ++i) {
            zanvo_conn *conn = open_client_conn(slice, next_port);
            if (!conn || zanvo_connect(conn, target.c_str()) != 0)
                return 2;
            conns.push_back(conn);
            waiting.push_back(conn);
        }
        while (!waiting.empty() && clock_type::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::erase_if(waiting, [](zanvo_conn *c) { return zanvo_poll_connect(c) == 1; });
        }
    }
    char ready = 'r';
    if (static_cast<int>(conns.size()) != peers || write(answers, &ready, 1) != 1)
        return 3;
    char buffer[64];
    for (char c; (c = next_command(commands, [] {})) == 's';) {
        for (zanvo_conn *conn : conns) {
            zanvo_conn_stats(conn, nullptr, nullptr); // takes in the last tick's acknowledgement
            zanvo_receive_rdm(conn, buffer, sizeof buffer);
            zanvo_send_rdm(conn, "tick", 4);
        }
        if (write(answers, &ready, 1) != 1)
            return 4;
    }
    for (zanvo_conn *conn : conns)
        zanvo_closeconn(conn);
    zanvo_shutdown();
    return 0;
}

// The receive buffer of this process's socket bound to the port, found among its descriptors:
// the one-port listener's, which the library does not hand out.
void force_receive_buffer(int port, int bytes) {
    for (int fd = 0; fd < 64; ++fd) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == port)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
}

figures zanvo_run(int peers, bool one_port) {
    figures f;
    int port = free_port();
    client_group child;
    if (!child.start(peers, [&](int, int count, int slice, int c, int a) {
            return zanvo_clients(port, count, slice, c, a);
        })) {
        set_note(f, "no child process");
        child.stop();
        return f;
    }
    zanvo_init();
    zanvo_initdriver(ZANVO_DRIVER_UDP);
    zanvo::time_hook = clock_ahead;
    long rss_before = resident_bytes();
    std::string address = (one_port ? "=127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    if (!listener || zanvo_listen(listener) != 0) {
        set_note(f, "no listener");
        child.stop();
        return f;
    }
    if (one_port)
        force_receive_buffer(port, 1 << 26);
    std::vector<zanvo_conn *> conns;
    std::vector<double> accepts;
    auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (static_cast<int>(conns.size()) < peers && clock_type::now() < deadline) {
        auto start = clock_type::now();
        zanvo_conn *conn = zanvo_poll_listen(listener);
        double ns = ns_since(start);
        if (conn) {
            accepts.push_back(ns);
            conns.push_back(conn);
        }
    }
    if (static_cast<int>(conns.size()) == peers && child.ask(0)) {
        f.rss_per_peer = static_cast<double>(resident_bytes() - rss_before) / peers;
        accept_medians(accepts, f);
        char buffer[64];
        std::vector<double> ticks;
        for (int r = 0; r < idle_repeats + 3; ++r) {
            auto start = clock_type::now();
            for (zanvo_conn *conn : conns)
                zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (r >= 3) // the first ticks warm up
                ticks.push_back(ns_since(start));
        }
        f.idle_ns = median(ticks);
        ticks.clear();
        // A tick counts only when every peer's message was there. On a busy machine some may
        // come after the 5 ms: such a tick is taken again, once its stragglers are in (untimed),
        // so that they do not fill the next one.
        for (int attempt = 0; static_cast<int>(ticks.size()) < busy_repeats &&
                              attempt < 3 * busy_repeats && child.ask('s');
             ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            int delivered = 0;
            auto start = clock_type::now();
            for (zanvo_conn *conn : conns)
                delivered += zanvo_receive_rdm(conn, buffer, sizeof buffer) > 0;
            double ns = ns_since(start);
            if (delivered == peers)
                ticks.push_back(ns);
            for (auto give_up = clock_type::now() + std::chrono::seconds(5);
                 delivered < peers && clock_type::now() < give_up;) {
                for (zanvo_conn *conn : conns)
                    delivered += zanvo_receive_rdm(conn, buffer, sizeof buffer) > 0;
            }
        }
        f.busy_ns = median(ticks);
        if (static_cast<int>(ticks.size()) < busy_repeats)
            set_note(f, "some busy ticks missed a message");
    } else {
        set_note(f, "only " + std::to_string(conns.size()) + " peers connected");
    }
    child.stop();
    for (zanvo_conn *conn : conns)
        zanvo_closeconn(conn);
    zanvo_closeconn(listener);
    zanvo_shutdown();
    return f;
}

// ---- Floor: plain sockets, one readiness call, a record per peer ----

struct peer_record {
    int fd;
    std::uint32_t received;
    std::uint32_t ticks;
};

// The floor's clients: one socket in a child process, as the library's and ENet's clients run in
// one, that sends every peer its message on each 's' and takes the acknowledgements in between.
int floor_clients(const std::vector<sockaddr_in> &all, int first, int count, int commands,
                  int answers) {
    std::vector<sockaddr_in> where(all.begin() + first, all.begin() + first + count);
    int client = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int room = 1 << 26;
    setsockopt(client, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    unsigned char data[8] = {1, 0, 0, 0, 't', 'i', 'c', 'k'};
    char ready = 'r';
    if (client < 0 || write(answers, &ready, 1) != 1)
        return 1;
    auto drain = [client] {
        unsigned char sink[64];
        while (recv(client, sink, sizeof sink, 0) > 0) {
        }
    };
    while (next_command(commands, drain) == 's') {
        drain();
        for (const sockaddr_in &a : where)
            sendto(client, data, sizeof data, 0, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        if (write(answers, &ready, 1) != 1)
            return 2;
    }
    close(client);
    return 0;
}

figures floor_run(int peers) {
    figures f;
    int set = epoll_create1(0);
    std::vector<peer_record> records(static_cast<std::size_t>(peers));
    std::vector<sockaddr_in> where(static_cast<std::size_t>(peers));
    for (int i = 0; i < peers; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in &a = where[static_cast<std::size_t>(i)];
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(set, EPOLL_CTL_ADD, fd, &e);
        records[static_cast<std::size_t>(i)] = peer_record{fd, 0, 0};
    }
    std::vector<epoll_event> events(static_cast<std::size_t>(peers));
    std::vector<double> ticks;
    for (int r = 0; r < idle_repeats + 3; ++r) {
        auto start = clock_type::now();
        int ready = epoll_wait(set, events.data(), peers, 0);
        for (peer_record &record : records)
            ++record.ticks;
        if (r >= 3 && ready == 0)
            ticks.push_back(ns_since(start));
    }
    f.idle_ns = median(ticks);
    ticks.clear();
    client_group child;
    if (!child.start(peers, [&](int first, int count, int, int c,
                                int a) { return floor_clients(where, first, count, c, a); }) ||
        !child.ask(0)) {
        set_note(f, "no child process");
        child.stop();
        return f;
    }
    unsigned char ack[8] = {};
    // As for the library and ENet: the clients' messages are sent, then the tick starts 5 ms later.
    for (int r = 0; r < busy_repeats && child.ask('s'); ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto start = clock_type::now();
        int ready = epoll_wait(set, events.data(), peers, 0);
        for (int e = 0; e < ready; ++e) {
            peer_record &record = records[events[static_cast<std::size_t>(e)].data.u32];
            unsigned char buffer[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(record.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                         &length) > 0) {
                ++record.received;
                sendto(record.fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr *>(&from), length);
            }
        }
        for (peer_record &record : records)
            ++record.ticks;
        double ns = ns_since(start);
        if (ready == peers)
            ticks.push_back(ns);
    }
    f.busy_ns = median(ticks);
    child.stop();
    for (const peer_record &record : records)
        close(record.fd);
    close(set);
    return f;
}

// ---- ENet ----

#ifdef ZANVO_BENCH_ENET
ENetAddress enet_loopback(int port) {
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = static_cast<enet_uint16>(port);
    return a;
}

int enet_clients(int port, int peers, int commands, int answers) {
    if (enet_initialize() != 0)
        return 1;
    ENetHost *host = enet_host_create(nullptr, static_cast<size_t>(peers), 1, 0, 0);
    if (!host)
        return 2;
    ENetAddress server = enet_loopback(port);
    std::vector<ENetPeer *> all;
    for (int i = 0; i < peers; ++i)
        all.push_back(enet_host_connect(host, &server, 1, 0));
    int connected = 0;
    auto deadline = clock_type::now() + std::chrono::seconds(120);
    ENetEvent event;
    while (connected < peers && clock_type::now() < deadline) {
        if (enet_host_service(host, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            ++connected;
    }
    char ready = 'r';
    if (connected != peers || write(answers, &ready, 1) != 1)
        return 3;
    auto service = [&] {
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    };
    for (char c; (c = next_command(commands, service)) == 's';) {
        for (ENetPeer *peer : all)
            enet_peer_send(peer, 0, enet_packet_create("tick", 4, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
        if (write(answers, &ready, 1) != 1)
            return 4;
    }
    enet_host_destroy(host);
    enet_deinitialize();
    return 0;
}

figures enet_run(int peers) {
    figures f;
    if (peers > enet_peer_limit) {
        set_note(f, "beyond ENet's peer limit");
        return f;
    }
    int port = free_port();
    child_process child;
    if (!child.start([&](int c, int a) { return enet_clients(port, peers, c, a); })) {
        set_note(f, "no child process");
        return f;
    }
    enet_initialize();
    long rss_before = resident_bytes();
    ENetAddress address = enet_loopback(port);
    ENetHost *server = enet_host_create(&address, static_cast<size_t>(peers), 1, 0, 0);
    // One socket takes every peer's datagram of a busy tick: room for all of them.
    int room = 1 << 26;
    if (server)
        setsockopt(server->socket, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    if (!server) {
        set_note(f, "no ENet server");
        child.stop();
        return f;
    }
    std::vector<double> accepts;
    ENetEvent event;
    auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (static_cast<int>(accepts.size()) < peers && clock_type::now() < deadline) {
        auto start = clock_type::now();
        int got = enet_host_service(server, &event, 0);
        double ns = ns_since(start);
        if (got > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            accepts.push_back(ns);
    }
    if (static_cast<int>(accepts.size()) == peers && child.ask(0)) {
        f.rss_per_peer = static_cast<double>(resident_bytes() - rss_before) / peers;
        accept_medians(accepts, f);
        std::vector<double> ticks;
        for (int r = 0; r < idle_repeats + 3; ++r) {
            auto start = clock_type::now();
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            if (r >= 3)
                ticks.push_back(ns_since(start));
        }
        f.idle_ns = median(ticks);
        ticks.clear();
        for (int r = 0; r < busy_repeats && child.ask('s'); ++r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            int delivered = 0;
            auto start = clock_type::now();
            while (enet_host_service(server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    ++delivered;
                    enet_packet_destroy(event.packet);
                }
            }
            enet_host_flush(server);
            double ns = ns_since(start);
            if (delivered == peers)
                ticks.push_back(ns);
        }
        f.busy_ns = median(ticks);
        if (static_cast<int>(ticks.size()) < busy_repeats)
            set_note(f, "some busy ticks missed a message");
    } else {
        set_note(f, "only " + std::to_string(accepts.size()) + " peers connected");
    }
    child.stop();
    enet_host_destroy(server);
    enet_deinitialize();
    return f;
}
#else
figures enet_run(int) {
    figures f;
    set_note(f, "built without ENet");
    return f;
}
#endif

// ---- Round trip of one conn ----

// The client: connects, then sends a 16-byte message, polls until its echo is back, and again;
// answers with the median of the measured round trips in nanoseconds (a double).
int round_trip_client(int port, int answers) {
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
        return 1;
    zanvo::time_hook = clock_ahead;
    std::string target = "127.0.0.1:" + std::to_string(port);
    zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    if (!conn || zanvo_connect(conn, target.c_str()) != 0)
        return 2;
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    while (zanvo_poll_connect(conn) != 1 && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    char message[16] = "round trip";
    char echo[64];
    std::vector<double> times;
    for (int i = 0; i < round_trip_warm_up + round_trips && clock_type::now() < deadline; ++i) {
        auto start = clock_type::now();
        if (zanvo_send_rdm(conn, message, sizeof message) != 0)
            return 3;
        bool echoed = false;
        while (!(echoed = zanvo_receive_rdm(conn, echo, sizeof echo) > 0) &&
               clock_type::now() < deadline) {
        }
        if (!echoed)
            break;
        if (i >= round_trip_warm_up)
            times.push_back(ns_since(start));
        // Bounded by progress: a busy machine slows the round trips, a lost peer stops them.
        deadline = clock_type::now() + std::chrono::seconds(10);
    }
    double result = static_cast<int>(times.size()) == round_trips ? median(times) : -1;
    if (write(answers, &result, sizeof result) != sizeof result)
        return 4;
    zanvo_closeconn(conn);
    zanvo_shutdown();
    return 0;
}

// The server: accepts the one conn and echoes every message until the client has answered.
figures round_trip_run(bool one_port) {
    figures f;
    int port = free_port();
    child_process child;
    if (!child.start([&](int, int a) { return round_trip_client(port, a); })) {
        set_note(f, "no child process");
        return f;
    }
    zanvo_init();
    zanvo_initdriver(ZANVO_DRIVER_UDP);
    zanvo::time_hook = clock_ahead;
    std::string address = (one_port ? "=127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
    zanvo_conn *listener = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str());
    zanvo_conn *conn = nullptr;
    if (listener && zanvo_listen(listener) == 0) {
        auto deadline = clock_type::now() + std::chrono::seconds(20);
        while (!conn && clock_type::now() < deadline)
            conn = zanvo_poll_listen(listener);
        char buffer[64];
        pollfd done{child.answer, POLLIN, 0};
        for (unsigned turn = 0; conn && clock_type::now() < deadline; ++turn) {
            std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
            if (got > 0) {
                zanvo_send_rdm(conn, buffer, got);
                deadline = clock_type::now() + std::chrono::seconds(20); // while the client goes on
            }
            if ((turn & 1023) == 0 && poll(&done, 1, 0) > 0)
                break;
        }
    }
    double median_ns = -1;
    if (!conn || read(child.answer, &median_ns, sizeof median_ns) != sizeof median_ns ||
        median_ns < 0)
        set_note(f, "the round trips did not finish");
    f.busy_ns = median_ns; // the round trip travels in the busy figure
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.command);
    close(child.answer);
    if (conn)
        zanvo_closeconn(conn);
    if (listener)
        zanvo_closeconn(listener);
    zanvo_shutdown();
    return f;
}

// ---- Table ----

std::string us(double ns) {
    if (ns < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ns / 1000);
    return text;
}

std::string ratio(double a, double b) {
    if (a < 0 || b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", a / b);
    return text;
}

// One figure of every round: its median, and the median and range of its ratio to another
// figure of the same rounds (a ratio is taken within a round, where both ran side by side).
struct series {
    std::vector<double> values;
    double mid() const { return median(values); }
};

std::vector<double> ratios_of(const series &a, const series &b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        if (a.values[i] >= 0 && b.values[i] > 0)
            ratios.push_back(a.values[i] / b.values[i]);
    return ratios;
}

std::string ratio_over_rounds(const series &a, const series &b) {
    std::vector<double> ratios = ratios_of(a, b);
    if (ratios.empty())
        return "-";
    char text[48];
    if (ratios.size() == 1) {
        std::snprintf(text, sizeof text, "%.2fx", ratios[0]);
    } else {
        auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", median(ratios), *low, *high);
    }
    return text;
}

// The sides, in the table's order.
enum side { one_port_side, today_side, enet_side, floor_side, side_count };
const char *const side_names[side_count] = {"one-port", "today", "enet", "floor"};

void print_header() {
    std::printf("%-22s %6s %11s %11s %11s %11s %18s %18s %18s\n", "", "peers", "one-port", "today",
                "enet", "floor", "1port/floor", "1port/enet", "1port/today");
}

// A row: each side's median and the one-port side's ratios to the others (empty where a side
// has no figure).
void print_row(const char *what, int peers, const series *sides) {
    std::printf("%-22s %6d", what, peers);
    for (int k = 0; k < side_count; ++k)
        std::printf(" %11s", us(sides[k].mid()).c_str());
    std::printf(" %18s %18s %18s\n", ratio_over_rounds(sides[0], sides[floor_side]).c_str(),
                ratio_over_rounds(sides[0], sides[enet_side]).c_str(),
                ratio_over_rounds(sides[0], sides[today_side]).c_str());
}

// The scale goals of the one-port idle tick: at most 4x ENet's at 1,000 peers (the median of the
// rounds' ratios), under 0.5 ms at 10,000 (the median of the rounds).
void print_idle_goal(int peers, const series *idle) {
    const char *what = nullptr;
    double figure = -1;
    bool met = false;
    char text[48] = "";
    if (peers == 1000) {
        what = "at most 4x ENet's";
        figure = median(ratios_of(idle[one_port_side], idle[enet_side]));
        met = figure >= 0 && figure <= 4;
        std::snprintf(text, sizeof text, "%.2fx", figure);
    } else if (peers == 10000) {
        what = "under 0.5 ms";
        figure = idle[one_port_side].mid();
        met = figure >= 0 && figure < 500000;
        std::snprintf(text, sizeof text, "%s us", us(figure).c_str());
    }
    if (!what)
        return;
    std::printf("  goal (one-port idle tick, %s): %s, %s\n", what, figure < 0 ? "-" : text,
                figure < 0 ? "not measured"
                : met      ? "met"
                           : "missed");
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Why a side cannot run at a count; empty when it can.
std::string cannot_run(int side, int peers, rlim_t limit) {
    bool socket_per_peer = side == today_side || side == floor_side;
    if (socket_per_peer && static_cast<rlim_t>(peers) + 100 > limit)
        return "one socket per peer: " + std::to_string(peers) + " peers would pass the limit of " +
               std::to_string(limit) + " descriptors";
    return "";
}

figures run_side(int side, int peers) {
    switch (side) {
    case one_port_side:
        return in_own_process([&] { return zanvo_run(peers, true); });
    case today_side:
        return in_own_process([&] { return zanvo_run(peers, false); });
    case enet_side:
        return in_own_process([&] { return enet_run(std::min(peers, enet_peer_limit)); });
    default:
        return in_own_process([&] { return floor_run(peers); });
    }
}

void run_count(int peers, int rounds, rlim_t limit) {
    int enet_peers = std::min(peers, enet_peer_limit);
    // One series per figure and side; the sides alternate within each round.
    series idle[side_count], busy[side_count], first[side_count], last[side_count], rss[side_count],
        spread[side_count];
    std::string notes[side_count];
    for (int k = 0; k < side_count; ++k)
        notes[k] = cannot_run(k, peers, limit);
    if (enet_peers != peers)
        notes[enet_side] = "ENet holds at most " + std::to_string(enet_peer_limit) +
                           " peers: it runs at that count, in rows of its own";
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < side_count; ++k) {
            figures f;
            if (!cannot_run(k, peers, limit).empty())
                f = figures{};
            else
                f = run_side(k, peers);
            idle[k].values.push_back(f.idle_ns);
            busy[k].values.push_back(f.busy_ns);
            first[k].values.push_back(f.first_accepts_ns);
            last[k].values.push_back(f.last_accepts_ns);
            rss[k].values.push_back(f.rss_per_peer);
            spread[k].values.push_back(
                f.first_accepts_ns > 0 ? f.last_accepts_ns / f.first_accepts_ns : -1);
            if (f.note[0] && notes[k].find(f.note) == std::string::npos)
                notes[k] += (notes[k].empty() ? "" : "; ") + std::string(f.note);
        }
    }
    // ENet's figures below its limit go in the rows of the count; at its limit in rows of their
    // own.
    series at_limit_idle[side_count], at_limit_busy[side_count];
    if (enet_peers != peers) {
        std::swap(at_limit_idle[enet_side], idle[enet_side]);
        std::swap(at_limit_busy[enet_side], busy[enet_side]);
    }
    print_row("idle tick", peers, idle);
    print_idle_goal(peers, idle);
    print_row("busy tick", peers, busy);
    if (enet_peers != peers) {
        print_row("  ENet at its limit", enet_peers, at_limit_idle);
        print_row("  ENet busy at limit", enet_peers, at_limit_busy);
    }
    print_row("accept, first 100", peers, first);
    print_row("accept, last 100", peers, last);
    std::printf("%-22s %6d", "  last/first accepts", peers);
    for (int k = 0; k < side_count; ++k)
        std::printf(" %11s", k == floor_side ? "" : ratio(spread[k].mid(), 1).c_str());
    std::printf("\n%-22s %6d", "RSS bytes per peer", peers);
    for (int k = 0; k < side_count; ++k)
        std::printf(" %11s", rss[k].mid() < 0 ? (k == floor_side ? "" : "-")
                                              : std::to_string(std::lround(rss[k].mid())).c_str());
    std::printf(" %18s %18s %18s\n", "", ratio_over_rounds(rss[0], rss[enet_side]).c_str(),
                ratio_over_rounds(rss[0], rss[today_side]).c_str());
    for (int k = 0; k < side_count; ++k)
        if (!notes[k].empty())
            std::printf("  note (%s): %s\n", side_names[k], notes[k].c_str());
    std::fflush(stdout);
}

// One conn's two-process round trip, one-port and today's mode alternating in each round.
void run_round_trips(int rounds) {
    series trip[side_count];
    std::string notes[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            figures f = in_own_process([&] { return round_trip_run(k == one_port_side); });
            trip[k].values.push_back(f.busy_ns);
            if (f.note[0] && notes[k].find(f.note) == std::string::npos)
                notes[k] += (notes[k].empty() ? "" : "; ") + std::string(f.note);
        }
    }
    print_row("round trip, one conn", 1, trip);
    for (int k = 0; k < 2; ++k)
        if (!notes[k].empty())
            std::printf("  note (%s): %s\n", side_names[k], notes[k].c_str());
    std::fflush(stdout);
}

} // namespace

void print_help() {
    std::printf("usage: peers_bench [--rounds N] [--per-process N] [PEERS...]\n"
                "A server's tick over many connected peers on 127.0.0.1: a one-port listener, a\n"
                "listener of today's mode, ENet (when built with it) and a floor, side by side.\n"
                "  PEERS            peer counts, each 1 to %d (default 100 1000 10000 50000)\n"
                "  --rounds N       rounds of every side, 1 to 100 (default 1)\n"
                "  --per-process N  client peers per child process, 1 to 10000 (default 10000)\n"
                "  --help           this text\n"
                "  --version        the version of the program\n"
                "Options take their value as --rounds N or --rounds=N.\n",
                largest_peer_count);
}

// Reads the command line; -1 to go on, else the exit status.
int read_arguments(int argc, char **argv, int &rounds, std::vector<int> &counts) {
    options o;
    long long number = 0;
    int status = 0;
    options_start(&o, "peers_bench", argc, argv);
    for (;;) {
        switch (options_next(&o)) {
        case options_end:
            return -1;
        case options_operand:
            if (!options_parse_number(&o, "a peer count", o.operand, 1, largest_peer_count,
                                      &number))
                return options_usage_error;
            counts.push_back(static_cast<int>(number));
            break;
        case options_option:
            if (options_common(&o, print_help, &status))
                return status;
            if (options_is(&o, "--rounds")) {
                if (!options_number(&o, 1, 100, &number))
                    return options_usage_error;
                rounds = static_cast<int>(number);
            } else if (options_is(&o, "--per-process")) {
                if (!options_number(&o, 1, 10000, &number))
                    return options_usage_error;
                peers_per_client_process = static_cast<int>(number);
            } else {
                return options_unknown(&o);
            }
            break;
        }
    }
}

int main(int argc, char **argv) {
    std::vector<int> counts;
    int rounds = 1;
    if (int status = read_arguments(argc, argv, rounds, counts); status >= 0)
        return status;
    if (counts.empty())
        counts = {100, 1000, 10000, 50000};
    raise_descriptor_limit();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
#ifndef ZANVO_BENCH_ENET
    std::printf("ENet: not found at build time (install libenet-dev); its column stays empty\n");
#endif
    std::printf("times in microseconds: medians of %d rounds, each the median of %d idle and %d "
                "busy ticks\n(round trip: of %d round trips); ratios are taken within each round "
                "(median, and range\nwhen more than one)\n\n",
                rounds, idle_repeats, busy_repeats, round_trips);
    print_header();
    for (int peers : counts)
        run_count(peers, rounds, limit.rlim_cur);
    run_round_trips(rounds);
    return 0;
}
