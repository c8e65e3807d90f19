// hostile_bench: what strangers' datagrams do to a host on 127.0.0.1, for a listener that gives
// each accepted conn a socket of its own and for a one-port listener, side by side in one run.
//
//     hostile_bench [--seconds N]        (default 2 seconds per measurement; --help tells more)
//
// - junk at the listener: the host polls its listener once per 60 Hz frame while a plain socket
//   sends 12-byte junk to the listener's port at the given rate; after 2 seconds of that, 9
//   clients of the library connect (each polls once per frame, sending its connect packet again
//   until the reply comes); the table gives the clients connected S seconds later.
// - strangers at a conn: one accepted conn takes messages from its peer (another conn of this
//   process, at most 8 in flight) while another thread floods the conn's address from plain
//   sockets of 16 addresses at the given rate (0: none; "max": as fast as they go, the rate
//   reached in brackets); the host takes every ready message in a loop, or once per 60 Hz frame;
//   the table gives the messages delivered per second and the processor time of one receive_rdm.
// - players under junk: a one-port host of 20 players (clients of the library in this process,
//   each sending a message per 60 Hz frame, at most 8 in flight) echoes every message ready in
//   its tick, while 12-byte junk arrives at its port at the given rate; the table gives the
//   tick's median, 99th percentile and longest time, and the echoes the players got per second.
// - threads under junk (alone with --threads): a one-port host of 32 players whose conns 1 or 8
//   threads pump, each thread passing over its share again at once, under 100,000 junk
//   datagrams a second; the table gives the echo delays' median and 99th percentile, side by
//   side, each the median of three runs.
// Linux only: the flood uses plain sockets.
#include "options.h"
#include "zanvo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto frame = std::chrono::microseconds(16667);
double seconds = 2;
bool threads_only = false;

double thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

int port_of(const char *address) {
    const char *colon = std::strrchr(address, ':');
    return colon ? std::atoi(colon + 1) : 0;
}

zanvo_conn *open_listener(bool one_port, int &port) {
    for (port = 43000; port < 43100; ++port) {
        std::string binding = (one_port ? "=127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
        if (zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, binding.c_str())) {
            if (zanvo_listen(conn) == 0)
                return conn;
            zanvo_closeconn(conn);
        }
    }
    return nullptr;
}

// Ends the measurement's conns and sockets: the next starts from a library of nothing open.
void restart_library() {
    zanvo_shutdown();
    zanvo_init();
    zanvo_initdriver(ZANVO_DRIVER_UDP);
}

// Plain sockets at 127.0.0.<2..17> that send the same datagram to one port from a thread of
// their own, evenly paced at rate datagrams a second (negative: as fast as they go). With rate 0
// the thread sends none, and the caller paces the datagrams with send_one.
class flood {
  public:
    flood(int port, std::size_t length, double rate) : length_(length), rate_(rate) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<std::uint16_t>(port));
        to_.sin_addr.s_addr = htonl(0x7F000001u);
        for (std::uint32_t i = 0; i < 16; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002u + i);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0)
                sockets_.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        if (rate_ != 0 && !sockets_.empty())
            thread_ = std::thread([this] { run(); });
    }
    ~flood() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : sockets_)
            close(fd);
    }
    flood(const flood &) = delete;
    flood &operator=(const flood &) = delete;

    std::uint64_t sent() const { return sent_; }
    void send_one() {
        std::vector<unsigned char> junk(length_, 'j');
        sendto(sockets_[sent_++ % sockets_.size()], junk.data(), junk.size(), 0,
               reinterpret_cast<const sockaddr *>(&to_), sizeof to_);
    }

  private:
    void run() {
        auto start = clock_type::now();
        while (!stop_) {
            if (rate_ > 0) {
                auto due = start + std::chrono::duration_cast<clock_type::duration>(
                                       std::chrono::duration<double>(sent_ / rate_));
                if (clock_type::now() < due) {
                    std::this_thread::sleep_until(due);
                    continue;
                }
            }
            send_one();
        }
    }

    std::size_t length_;
    double rate_;
    sockaddr_in to_{};
    std::vector<int> sockets_;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Clients connected after the run, of 9, with junk at the given rate; the host polls per frame.
int clients_through_junk(bool one_port, double rate) {
    int port = 0;
    zanvo_conn *listener = open_listener(one_port, port);
    if (!listener)
        return -1;
    flood junk(port, 12, 0); // paced here, between the frames' polls
    std::string target = "127.0.0.1:" + std::to_string(port);
    std::vector<zanvo_conn *> clients;
    std::vector<bool> connected;
    const int warm_up = 120; // frames of junk alone before the clients come
    auto start = clock_type::now();
    double junk_due = 0;
    for (int f = 0; f < warm_up + static_cast<int>(seconds * 60); ++f) {
        std::this_thread::sleep_until(start + frame * f);
        for (junk_due += rate / 60; junk_due >= 1; --junk_due)
            junk.send_one();
        for (int i = 0; f == warm_up && i < 9; ++i) {
            zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
            if (client && zanvo_connect(client, target.c_str()) == 0)
                clients.push_back(client);
            connected.push_back(false);
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!connected[i])
                connected[i] = zanvo_poll_connect(clients[i]) == 1;
        }
        zanvo_poll_listen(listener);
    }
    int count = static_cast<int>(std::count(connected.begin(), connected.end(), true));
    restart_library();
    return count;
}

struct delivery {
    double per_second;
    double receive_ns;
    double flood_per_second;
};

// An accepted conn's delivery of its peer's messages under a flood of strangers at its address.
// The host takes every message that is ready (receive_rdm until it gives 0), again at once or
// once per 60 Hz frame; the peer keeps 8 messages in flight.
delivery delivery_under_flood(bool one_port, double rate, bool per_frame) {
    delivery result{-1, -1, -1};
    int port = 0;
    zanvo_conn *listener = open_listener(one_port, port);
    zanvo_conn *peer = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
    std::string target = "127.0.0.1:" + std::to_string(port);
    if (!listener || !peer || zanvo_connect(peer, target.c_str()) != 0)
        return result;
    zanvo_conn *conn = nullptr;
    bool connected = false;
    for (int i = 0; i < 100000 && (!conn || !connected); ++i) {
        if (!conn)
            conn = zanvo_poll_listen(listener);
        if (!connected)
            connected = zanvo_poll_connect(peer) == 1;
    }
    if (!conn || !connected)
        return result;
    {
        flood strangers(port_of(zanvo_getpeer(peer)), 16, rate);
        std::uint64_t delivered = 0, receives = 0;
        double receive_ns = 0;
        char message[64] = "message";
        auto start = clock_type::now();
        auto end = start + std::chrono::duration_cast<clock_type::duration>(
                               std::chrono::duration<double>(seconds));
        auto receive = [&] {
            double before = thread_cpu_ns();
            std::int32_t got = zanvo_receive_rdm(conn, message, sizeof message);
            receive_ns += thread_cpu_ns() - before;
            ++receives;
            delivered += got > 0 ? 1 : 0;
            return got > 0;
        };
        for (int f = 0; clock_type::now() < end; ++f) {
            if (per_frame)
                std::this_thread::sleep_until(start + frame * f);
            std::int32_t out = 0;
            zanvo_conn_stats(peer, nullptr, &out);
            for (; out < 8; ++out)
                zanvo_send_rdm(peer, message, 16);
            for (int n = 0; n < 1000 && receive(); ++n) {
            }
        }
        double took = std::chrono::duration<double>(clock_type::now() - start).count();
        result = delivery{static_cast<double>(delivered) / took, receive_ns / receives,
                          static_cast<double>(strangers.sent()) / took};
    }
    restart_library();
    return result;
}

struct tick_figures {
    double median_ms, p99_ms, max_ms, echoes_per_second, flood_per_second;
};

// Players of a one-port listener: clients of the library in this process, each connected, and
// the conns the listener accepted for them. The listener's port in port; false when not all
// connected.
bool connect_players(int players, int &port, std::vector<zanvo_conn *> &clients,
                     std::vector<zanvo_conn *> &conns) {
    zanvo_conn *listener = open_listener(true, port);
    std::string target = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; listener && i < players; ++i) {
        zanvo_conn *client = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        if (client && zanvo_connect(client, target.c_str()) == 0)
            clients.push_back(client);
    }
    std::vector<bool> connected(clients.size(), false);
    for (int i = 0; i < 100000 && (conns.size() < clients.size() ||
                                   std::count(connected.begin(), connected.end(), true) < players);
         ++i) {
        if (zanvo_conn *conn = zanvo_poll_listen(listener))
            conns.push_back(conn);
        for (std::size_t c = 0; c < clients.size(); ++c) {
            if (!connected[c])
                connected[c] = zanvo_poll_connect(clients[c]) == 1;
        }
    }
    return static_cast<int>(conns.size()) == players && static_cast<int>(clients.size()) == players;
}

tick_figures players_under_junk(double rate) {
    tick_figures result{-1, -1, -1, -1, -1};
    constexpr int players = 20;
    int port = 0;
    std::vector<zanvo_conn *> clients, conns;
    if (!connect_players(players, port, clients, conns)) {
        restart_library();
        return result;
    }
    {
        flood junk(port, 12, rate);
        std::vector<double> ticks;
        std::uint64_t echoes = 0;
        char message[64] = "player message";
        auto start = clock_type::now();
        auto end = start + std::chrono::duration_cast<clock_type::duration>(
                               std::chrono::duration<double>(seconds));
        for (int f = 0; clock_type::now() < end; ++f) {
            std::this_thread::sleep_until(start + frame * f);
            for (zanvo_conn *client : clients) {
                std::int32_t out = 8;
                zanvo_conn_stats(client, nullptr, &out);
                if (out < 8)
                    zanvo_send_rdm(client, message, 16);
                while (zanvo_receive_rdm(client, message, sizeof message) > 0)
                    ++echoes;
            }
            auto begun = clock_type::now();
            for (zanvo_conn *conn : conns) {
                for (int n = 0; n < 100; ++n) {
                    std::int32_t got = zanvo_receive_rdm(conn, message, sizeof message);
                    if (got <= 0)
                        break;
                    zanvo_send_rdm(conn, message, got);
                }
            }
            ticks.push_back(
                std::chrono::duration<double, std::milli>(clock_type::now() - begun).count());
        }
        double took = std::chrono::duration<double>(clock_type::now() - start).count();
        std::sort(ticks.begin(), ticks.end());
        result = tick_figures{ticks[ticks.size() / 2], ticks[ticks.size() * 99 / 100], ticks.back(),
                              static_cast<double>(echoes) / took,
                              static_cast<double>(junk.sent()) / took};
    }
    restart_library();
    return result;
}

std::string rate_text(double rate) {
    return rate < 0 ? "max" : std::to_string(static_cast<long>(rate));
}

struct echo_figures {
    double p50_ms, p99_ms, echoes_per_second, flood_per_second;
};

// Echo delays of a one-port host of 32 players whose conns threads pump (each thread its share of
// the conns, passing over them again at once) while 12-byte junk arrives at its port at the given
// rate. Each player sends a message that carries its send time once per 60 Hz frame (at most 4 in
// flight) and takes its echoes as they come: the delay is from the send to the echo's arrival.
echo_figures echoes_under_junk(int threads, double rate) {
    echo_figures result{-1, -1, -1, -1};
    constexpr int players = 32;
    int port = 0;
    std::vector<zanvo_conn *> clients, conns;
    if (connect_players(players, port, clients, conns)) {
        flood junk(port, 12, rate);
        std::atomic<bool> stop{false};
        std::vector<std::thread> pumps;
        for (int t = 0; t < threads; ++t) {
            pumps.emplace_back([&, t] {
                char message[64];
                while (!stop.load(std::memory_order_relaxed)) {
                    for (std::size_t c = static_cast<std::size_t>(t); c < conns.size();
                         c += static_cast<std::size_t>(threads)) {
                        std::int32_t got;
                        while ((got = zanvo_receive_rdm(conns[c], message, sizeof message)) > 0)
                            zanvo_send_rdm(conns[c], message, got);
                    }
                    std::this_thread::yield();
                }
            });
        }
        std::vector<double> delays;
        auto start = clock_type::now();
        auto end = start + std::chrono::duration_cast<clock_type::duration>(
                               std::chrono::duration<double>(seconds));
        for (int f = 0; clock_type::now() < end; ++f) {
            for (zanvo_conn *client : clients) {
                std::int32_t out = 4;
                zanvo_conn_stats(client, nullptr, &out);
                std::int64_t sent_ns = (clock_type::now() - start).count();
                if (out < 4)
                    zanvo_send_rdm(client, &sent_ns, sizeof sent_ns);
            }
            while (clock_type::now() < start + frame * (f + 1)) {
                for (zanvo_conn *client : clients) {
                    std::int64_t sent_ns = 0;
                    while (zanvo_receive_rdm(client, &sent_ns, sizeof sent_ns) ==
                           static_cast<std::int32_t>(sizeof sent_ns))
                        delays.push_back(
                            static_cast<double>((clock_type::now() - start).count() - sent_ns) /
                            1e6);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        stop = true;
        for (std::thread &pump : pumps)
            pump.join();
        double took = std::chrono::duration<double>(clock_type::now() - start).count();
        std::sort(delays.begin(), delays.end());
        if (!delays.empty())
            result = echo_figures{delays[delays.size() / 2], delays[delays.size() * 99 / 100],
                                  static_cast<double>(delays.size()) / took,
                                  static_cast<double>(junk.sent()) / took};
    }
    restart_library();
    return result;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One thread and eight side by side, each figure the median of three runs taken in turns.
void print_threads_under_junk() {
    std::printf("\nthreads under junk: echo delay of a one-port host of 32 players whose conns 1 or"
                " 8 threads pump,\nms, each the median of 3 runs\n");
    std::printf("%-18s %10s %10s %10s %10s %10s %10s %9s\n", "junk datagrams/s", "1: p50", "p99",
                "echoes/s", "8: p50", "p99", "echoes/s", "8/1 p99");
    for (double rate : {0.0, 100000.0}) {
        std::vector<double> figures[2][3], flooded;
        for (int run = 0; run < 3; ++run) {
            for (int which = 0; which < 2; ++which) {
                echo_figures e = echoes_under_junk(which == 0 ? 1 : 8, rate);
                figures[which][0].push_back(e.p50_ms);
                figures[which][1].push_back(e.p99_ms);
                figures[which][2].push_back(e.echoes_per_second);
                flooded.push_back(e.flood_per_second);
            }
        }
        double one[3], eight[3];
        for (int k = 0; k < 3; ++k) {
            one[k] = median_of(figures[0][k]);
            eight[k] = median_of(figures[1][k]);
        }
        std::string sent =
            rate_text(rate) + " (" + std::to_string(static_cast<long>(median_of(flooded))) + ")";
        std::printf("%-18s %10.2f %10.2f %10.0f %10.2f %10.2f %10.0f %9.2f\n", sent.c_str(), one[0],
                    one[1], one[2], eight[0], eight[1], eight[2], eight[1] / one[1]);
    }
}

} // namespace

void print_help() {
    std::printf("usage: hostile_bench [--seconds N]\n"
                "What strangers' datagrams cost a host on 127.0.0.1, for a listener with a socket\n"
                "per accepted conn and a one-port listener side by side: clients connecting\n"
                "through junk at the listener, an accepted conn's delivery under a flood, and\n"
                "the tick of a one-port host of 20 players under junk at its port, and the echo\n"
                "delays of a one-port host whose conns 1 or 8 threads pump under junk.\n"
                "  --seconds N  seconds of each measurement, 1 to 60 (default 2)\n"
                "  --threads    the threads' echo delays only\n"
                "  --help       this text\n"
                "  --version    the version of the program\n");
}

// Reads the command line; -1 to go on, else the exit status.
int read_arguments(int argc, char **argv) {
    options o;
    long long number = 0;
    int status = 0;
    options_start(&o, "hostile_bench", argc, argv);
    for (;;) {
        switch (options_next(&o)) {
        case options_end:
            return -1;
        case options_operand:
            return options_fail(&o, "unexpected argument %s (it takes options only)", o.operand);
        case options_option:
            if (options_common(&o, print_help, &status))
                return status;
            if (options_is(&o, "--threads")) {
                threads_only = true;
                break;
            }
            if (!options_is(&o, "--seconds"))
                return options_unknown(&o);
            if (!options_number(&o, 1, 60, &number))
                return options_usage_error;
            seconds = static_cast<double>(number);
            break;
        }
    }
}

int main(int argc, char **argv) {
    if (int status = read_arguments(argc, argv); status >= 0)
        return status;
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1) {
        std::fprintf(stderr, "hostile_bench: the UDP driver does not initialise\n");
        return 1;
    }
    if (threads_only) {
        print_threads_under_junk();
        zanvo_shutdown();
        return 0;
    }
    std::printf("junk at the listener: clients connected of 9 after %.1f s, one poll per frame\n",
                seconds);
    std::printf("%-24s %12s %12s\n", "junk datagrams/s", "socket/conn", "one-port");
    for (double rate : {0.0, 100.0, 200.0, 1000.0, 5000.0})
        std::printf("%-24s %12d %12d\n", rate_text(rate).c_str(), clients_through_junk(false, rate),
                    clients_through_junk(true, rate));
    for (bool per_frame : {false, true}) {
        std::printf("\nstrangers at an accepted conn's address, host %s: messages delivered/s, "
                    "ns per receive_rdm\n",
                    per_frame ? "once per frame" : "in a loop");
        std::printf("%-24s %12s %12s %12s %12s\n", "stranger datagrams/s", "socket/conn", "ns",
                    "one-port", "ns");
        for (double rate : {0.0, 10000.0, 100000.0, -1.0}) {
            delivery own = delivery_under_flood(false, rate, per_frame);
            delivery shared = delivery_under_flood(true, rate, per_frame);
            std::string sent =
                rate < 0 ? "max (" +
                               std::to_string(static_cast<long>(
                                   (own.flood_per_second + shared.flood_per_second) / 2)) +
                               ")"
                         : rate_text(rate);
            std::printf("%-24s %12.0f %12.0f %12.0f %12.0f\n", sent.c_str(), own.per_second,
                        own.receive_ns, shared.per_second, shared.receive_ns);
        }
    }
    std::printf(
        "\nplayers under junk: a one-port host of %d players at 60 Hz, tick ms and echoes/s\n", 20);
    std::printf("%-24s %12s %12s %12s %12s\n", "junk datagrams/s", "median", "99th", "longest",
                "echoes/s");
    for (double rate : {0.0, 100000.0, 370000.0, -1.0}) {
        tick_figures t = players_under_junk(rate);
        std::string sent =
            rate_text(rate) + " (" + std::to_string(static_cast<long>(t.flood_per_second)) + ")";
        std::printf("%-24s %12.2f %12.2f %12.2f %12.0f\n", sent.c_str(), t.median_ms, t.p99_ms,
                    t.max_ms, t.echoes_per_second);
    }
    print_threads_under_junk();
    zanvo_shutdown();
    return 0;
}
