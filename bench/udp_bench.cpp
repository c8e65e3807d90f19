// Reliable conns over UDP on 127.0.0.1 between two processes, both busy-polling, each next to a
// floor: the same exchange done with plain non-blocking sockets, datagram for datagram.
//
// The benchmark process starts its peer as a second copy of itself: "udp_bench --peer ROLE PORT".
// A peer serves until it has seen nothing for two seconds. Every benchmark runs a fixed number of
// iterations, so that each starts one peer.
#include "arguments.h"
#include "base/hooks.h"
#include "platform/sockets.h"
#include "wrapper/wire.h"
#include "zanvo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zanvo::platform;
using zanvo::ack_packet_size;
using zanvo::connect_magic;
using zanvo::connect_packet_size;
using zanvo::connect_reply;
using zanvo::connect_reply_size;
using zanvo::get_be32;
using zanvo::get_le32;
using zanvo::is_connect_packet;
using zanvo::write_ack_packet;
using zanvo::write_connect_packet;
using zanvo::write_data_header;
using clock_type = std::chrono::steady_clock;

constexpr int round_trip_size = 64;
constexpr int window = 16;               // the default queue sizes
constexpr std::int32_t resend_ms = 1000; // the default resend rate
constexpr auto peer_idle_limit = std::chrono::seconds(2);

std::string self_path;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// --- peer side --------------------------------------------------------------------------------

// Busy-polls body() until it has reported no traffic for peer_idle_limit (or for 30 seconds
// before the first traffic). body gives true when something arrived.
template <typename Body> void serve(Body body) {
    auto last = clock_type::now();
    bool started = false;
    while (clock_type::now() - last < (started ? peer_idle_limit : std::chrono::seconds(30))) {
        if (body()) {
            last = clock_type::now();
            started = true;
        }
    }
}

// Library peers: a listener on the port; "echo" answers every message of the conn it accepts with
// one of its own, "sink" takes every message as it comes, "accept" only accepts. Echo and sink
// serve one conn and poll the listener no more once they have it. The accepting peer keeps its
// last 64 conns open: a busy-polling client repeats its connect packet on every poll until the
// answer comes, and the repeats that are still on their way must find the peer's conn alive, or
// each would be accepted as a new peer.
int run_library_peer(const std::string &role, int port) {
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
        return 1;
    zanvo_conn *listener =
        zanvo_openconn(ZANVO_DRIVER_UDP, std::string(":").append(std::to_string(port)).c_str());
    if (!listener || zanvo_listen(listener) != 0)
        return 1;
    zanvo_conn *conn = nullptr;
    zanvo_conn *kept[64] = {};
    std::size_t accepted_count = 0;
    int replies_due = 0;
    std::vector<unsigned char> buffer(16384);
    unsigned char reply[round_trip_size] = {7};
    serve([&] {
        if (role == "accept" || !conn) {
            zanvo_conn *accepted = zanvo_poll_listen(listener);
            if (accepted && role == "accept") {
                zanvo_conn *&slot = kept[accepted_count++ % 64];
                if (slot)
                    zanvo_closeconn(slot);
                slot = accepted;
            } else if (accepted) {
                conn = accepted;
            }
            return accepted != nullptr;
        }
        bool busy = false;
        while (zanvo_receive_rdm(conn, buffer.data(), 16384) > 0) {
            busy = true;
            if (role == "echo")
                ++replies_due;
            // Answered at once; a full window is retried on the next pass, so that a vanished
            // client cannot hold the peer.
            while (replies_due > 0 && zanvo_send_rdm(conn, reply, round_trip_size) == 0)
                --replies_due;
        }
        while (replies_due > 0 && zanvo_send_rdm(conn, reply, round_trip_size) == 0)
            --replies_due;
        return busy;
    });
    zanvo_shutdown();
    return 0;
}

// What the accepting floor peer keeps of the last 64 connect packets it answered, as the library's
// accepting peer keeps its last 64 conns: a repeat is answered again from the same socket.
struct floor_accepted {
    ipv4_endpoint sender;
    std::uint32_t id;
    socket_handle socket = no_socket;
};

void floor_answer_connect(floor_accepted (&kept)[64], std::size_t &next, ipv4_endpoint sender,
                          const unsigned char *packet) {
    std::uint32_t id = get_be32(packet + sizeof connect_magic);
    for (const floor_accepted &k : kept) {
        if (k.socket != no_socket && k.id == id && k.sender.address == sender.address &&
            k.sender.port == sender.port) {
            udp_send_to(k.socket, connect_reply, connect_reply_size, sender);
            return;
        }
    }
    floor_accepted &slot = kept[next++ % 64];
    if (slot.socket != no_socket)
        udp_close(slot.socket);
    slot = {sender, id, udp_open()};
    udp_set_port_sharing(slot.socket, false);
    udp_bind(slot.socket, {0, 0});
    udp_local_endpoint(slot.socket);
    udp_send_to(slot.socket, connect_reply, connect_reply_size, sender);
}

// Floor peers on plain sockets: "floor_echo" acknowledges each data datagram and answers it with
// a data datagram of its own; "floor_sink" only acknowledges; "floor_accept" answers a 12-byte
// connect packet with 8 zero bytes from a fresh socket, and a repeat from the same one.
int run_floor_peer(const std::string &role, int port) {
    if (!sockets_start())
        return 1;
    socket_handle s = udp_open();
    if (s == no_socket || !udp_bind(s, {0, static_cast<std::uint16_t>(port)}))
        return 1;
    unsigned char datagram[16384];
    unsigned char reply[4 + round_trip_size] = {};
    std::uint32_t reply_sequence = 0;
    floor_accepted kept[64];
    std::size_t kept_next = 0;
    serve([&] {
        ipv4_endpoint sender;
        int length = udp_receive_from(s, datagram, sizeof datagram, &sender);
        if (length < 0)
            return false;
        if (role == "floor_accept") {
            if (is_connect_packet(datagram, length))
                floor_answer_connect(kept, kept_next, sender, datagram);
            return true;
        }
        if (length > ack_packet_size) { // data; an 8-byte ack needs no answer
            unsigned char ack[ack_packet_size];
            write_ack_packet(ack, get_le32(datagram));
            udp_send_to(s, ack, ack_packet_size, sender);
            if (role == "floor_echo") {
                write_data_header(reply, ++reply_sequence);
                udp_send_to(s, reply, sizeof reply, sender);
            }
        }
        return true;
    });
    for (const floor_accepted &k : kept) {
        if (k.socket != no_socket)
            udp_close(k.socket);
    }
    udp_close(s);
    sockets_stop();
    return 0;
}

// --- benchmark side ---------------------------------------------------------------------------

int free_port() {
    socket_handle s = udp_open();
    udp_bind(s, {0, 0});
    int port = udp_local_endpoint(s).port;
    udp_close(s);
    return port;
}

// A peer process for the life of one benchmark.
class peer_process {
  public:
    explicit peer_process(const std::string &role) : role_(role), port_(free_port()) {
        std::string command = "\"" + self_path + "\" --peer " + role + " " + std::to_string(port_);
        thread_ = std::thread([command, this] { result_ = std::system(command.c_str()); });
    }
    ~peer_process() {
        thread_.join();
        if (result_ != 0)
            std::fprintf(stderr, "peer %s ended with %d\n", role_.c_str(), result_);
    }
    int port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    std::string role_;
    int port_;
    int result_ = -1;
    std::thread thread_;
};

// The library, driver 3, and a client conn connected to the peer; the library clock is past the
// first resend interval, so that new packets go out at once.
class library_client {
  public:
    bool connect(const peer_process &peer) {
        if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1)
            return false;
        // Polled every millisecond rather than through zanvo_connect_wait_time, whose passes end
        // with a wait of a second each, also the one that connected: with that, the first
        // measured handshake came two seconds after the peer's last traffic, just when a peer
        // stops (peer_idle_limit), and the run failed about every other time.
        conn_ = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        if (!conn_ || zanvo_connect(conn_, peer.target().c_str()) != 0)
            return false;
        auto start = clock_type::now();
        while (zanvo_poll_connect(conn_) != 1) {
            if (seconds_since(start) > 20)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (zanvo::time_hook() <= resend_ms + 100)
            zanvo_conn_stats(conn_, nullptr, nullptr);
        return true;
    }
    ~library_client() { zanvo_shutdown(); }
    zanvo_conn *conn() const { return conn_; }

  private:
    zanvo_conn *conn_ = nullptr;
};

// One round trip: our message out, the peer's one back.
void library_round_trip(zanvo_conn *conn, const unsigned char *message, unsigned char *buffer) {
    while (zanvo_send_rdm(conn, message, round_trip_size) != 0)
        zanvo_conn_stats(conn, nullptr, nullptr);
    while (zanvo_receive_rdm(conn, buffer, round_trip_size) != round_trip_size) {
    }
}

void report_percentiles(benchmark::State &state, std::vector<double> &samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
}

void BM_RoundTrip(benchmark::State &state) {
    peer_process peer("echo");
    library_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("could not connect");
        return;
    }
    unsigned char message[round_trip_size] = {1, 2, 3};
    unsigned char buffer[round_trip_size];
    // Until the peer's clock too is past its first resend interval its answers wait.
    auto warm = clock_type::now();
    while (seconds_since(warm) < 1.5)
        library_round_trip(client.conn(), message, buffer);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto start = clock_type::now();
        library_round_trip(client.conn(), message, buffer);
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One poll with nothing waiting: the pump of receive_rdm, next to one failed receive.
void BM_IdlePoll(benchmark::State &state) {
    peer_process peer("sink");
    library_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("could not connect");
        return;
    }
    unsigned char buffer[round_trip_size];
    for (auto _ : state)
        benchmark::DoNotOptimize(zanvo_receive_rdm(client.conn(), buffer, sizeof buffer));
}
BENCHMARK(BM_IdlePoll)->Iterations(1000000);

void BM_IdlePollFloor(benchmark::State &state) {
    sockets_start();
    socket_handle s = udp_open();
    udp_bind(s, {0x7F000001u, 0});
    unsigned char buffer[round_trip_size];
    for (auto _ : state)
        benchmark::DoNotOptimize(udp_receive_from(s, buffer, sizeof buffer, nullptr));
    udp_close(s);
    sockets_stop();
}
BENCHMARK(BM_IdlePollFloor)->Iterations(1000000);

// A plain non-blocking socket aimed at a floor peer, answered once before timing starts.
class floor_client {
  public:
    bool connect(const peer_process &peer) {
        sockets_start();
        socket_ = udp_open();
        if (socket_ == no_socket || !udp_bind(socket_, {0, 0}))
            return false;
        peer_ = ipv4_endpoint{0x7F000001u, static_cast<std::uint16_t>(peer.port())};
        auto start = clock_type::now();
        while (seconds_since(start) < 20) {
            // Twelve zero bytes: data numbered 0 to the echo and sink peers, a connect packet to
            // the accepting one; each answers it.
            unsigned char hello[12] = {};
            udp_send_to(socket_, hello, sizeof hello, peer_);
            auto sent = clock_type::now();
            while (seconds_since(sent) < 0.05) {
                unsigned char answer[16];
                if (udp_receive_from(socket_, answer, sizeof answer, nullptr) >= 0)
                    return true;
            }
        }
        return false;
    }
    ~floor_client() {
        if (socket_ != no_socket)
            udp_close(socket_);
        sockets_stop();
    }
    socket_handle socket() const { return socket_; }
    ipv4_endpoint peer() const { return peer_; }

  private:
    socket_handle socket_ = no_socket;
    ipv4_endpoint peer_{};
};

// The round trip's four datagrams: our data, its ack, the peer's data, our ack of it.
void floor_round_trip(const floor_client &client, std::uint32_t sequence) {
    unsigned char data[4 + round_trip_size] = {};
    write_data_header(data, sequence);
    udp_send_to(client.socket(), data, sizeof data, client.peer());
    unsigned char datagram[16384];
    for (;;) {
        ipv4_endpoint sender;
        int length = udp_receive_from(client.socket(), datagram, sizeof datagram, &sender);
        if (length == 4 + round_trip_size) {
            unsigned char ack[ack_packet_size];
            write_ack_packet(ack, get_le32(datagram));
            udp_send_to(client.socket(), ack, ack_packet_size, sender);
            return;
        }
    }
}

void BM_RoundTripFloor(benchmark::State &state) {
    peer_process peer("floor_echo");
    floor_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("no floor peer");
        return;
    }
    std::uint32_t sequence = 0;
    auto warm = clock_type::now();
    while (seconds_since(warm) < 0.5)
        floor_round_trip(client, ++sequence);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto start = clock_type::now();
        floor_round_trip(client, ++sequence);
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_RoundTripFloor)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The stream: messages of range(0) bytes, as fast as the sending window takes them, with at most
// range(1) unacknowledged (16: the whole window). A stall is a wait of half a resend interval or
// more for the window to open: only a resend frees it then.
void BM_Stream(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    const std::int32_t in_flight = static_cast<std::int32_t>(state.range(1));
    peer_process peer("sink");
    library_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("could not connect");
        return;
    }
    std::vector<unsigned char> message(static_cast<std::size_t>(size), 0x42);
    zanvo_conn *conn = client.conn();
    auto warm = clock_type::now();
    while (seconds_since(warm) < 1.5)
        zanvo_send_rdm(conn, message.data(), size);
    int stalls = 0;
    auto run_start = clock_type::now();
    for (auto _ : state) {
        auto start = clock_type::now();
        for (;;) {
            std::int32_t unacknowledged = 0;
            zanvo_conn_stats(conn, nullptr, &unacknowledged);
            if (unacknowledged < in_flight && zanvo_send_rdm(conn, message.data(), size) == 0)
                break;
        }
        double elapsed = seconds_since(start);
        if (elapsed * 1000 >= resend_ms / 2)
            ++stalls;
        state.SetIterationTime(elapsed);
    }
    double run = seconds_since(run_start);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["stalls"] = stalls;
    state.counters["msgs_per_s"] = static_cast<double>(state.iterations()) / run;
}
BENCHMARK(BM_Stream)
    ->UseManualTime()
    ->Iterations(200000)
    ->Args({64, window})
    ->Args({1024, window})
    ->Args({64, window / 2})
    ->Args({1024, window / 2})
    ->Args({64, 1})
    ->Args({1024, 1});

// The stream's floor: every datagram answered by an 8-byte ack, at most 16 outstanding.
void BM_StreamFloor(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    peer_process peer("floor_sink");
    floor_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("no floor peer");
        return;
    }
    std::vector<unsigned char> data(static_cast<std::size_t>(size) + 4, 0x42);
    unsigned char datagram[64];
    std::uint32_t sequence = 0;
    int outstanding = 0, losses = 0;
    auto run_start = clock_type::now();
    for (auto _ : state) {
        auto start = clock_type::now();
        while (udp_receive_from(client.socket(), datagram, sizeof datagram, nullptr) == 8)
            --outstanding;
        while (outstanding >= window) {
            if (udp_receive_from(client.socket(), datagram, sizeof datagram, nullptr) == 8)
                --outstanding;
            else if (seconds_since(start) > 0.2) { // lost on the way: give its place back
                outstanding = 0;
                ++losses;
            }
        }
        write_data_header(data.data(), ++sequence);
        udp_send_to(client.socket(), data.data(), size + 4, client.peer());
        ++outstanding;
        state.SetIterationTime(seconds_since(start));
    }
    double run = seconds_since(run_start);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["losses"] = losses;
    state.counters["msgs_per_s"] = static_cast<double>(state.iterations()) / run;
}
BENCHMARK(BM_StreamFloor)->UseManualTime()->Iterations(200000)->Arg(64)->Arg(1024);

long polls_total = 0;
// The handshake, connect to connected, on a fresh client conn each time, polling busily (range(0)
// 0) or every range(0) microseconds. Every poll that finds no answer sends the connect packet
// again: a busy client floods the listener with repeats that it answers one by one, so the next
// client's packet waits behind them (a socket's receive buffer of them), as it does at the floor
// that repeats (BM_HandshakeFloor/1).
void BM_Handshake(benchmark::State &state) {
    peer_process peer("accept");
    library_client client;
    if (!client.connect(peer)) {
        state.SkipWithError("could not connect");
        return;
    }
    const std::string target = peer.target();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    const auto pace = std::chrono::microseconds(state.range(0));
    for (auto _ : state) {
        zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, nullptr);
        auto start = clock_type::now();
        zanvo_connect(conn, target.c_str());
        int connected = 0;
        for (auto next = start + pace; connected == 0 && seconds_since(start) < 2; next += pace) {
            connected = zanvo_poll_connect(conn);
            ++polls_total;
            while (clock_type::now() < next) {
            }
        }
        if (connected != 1) {
            state.SkipWithError("a handshake did not finish within two seconds");
            zanvo_closeconn(conn);
            break;
        }
        double elapsed = seconds_since(start);
        zanvo_closeconn(conn);
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    state.counters["polls"] =
        static_cast<double>(polls_total) / static_cast<double>(state.iterations());
    polls_total = 0;
    report_percentiles(state, samples);
}

BENCHMARK(BM_Handshake)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(0)
    ->Arg(25)
    ->Arg(50);

// Its floor: a 12-byte connect packet, a fresh socket on the listener, 8 bytes back from it. With
// range(0) 0 the connect packet goes once; with 1 it goes again after every receive that finds
// nothing, datagram for datagram as a busy client's polls (BM_Handshake/0), and the peer answers
// every repeat.
void BM_HandshakeFloor(benchmark::State &state) {
    peer_process peer("floor_accept");
    floor_client probe;
    if (!probe.connect(peer)) {
        state.SkipWithError("no floor peer");
        return;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    const bool repeat = state.range(0) != 0;
    unsigned char connect_packet[connect_packet_size];
    std::uint32_t id = 0;
    long polls = 0;
    for (auto _ : state) {
        socket_handle s = udp_open();
        udp_bind(s, {0, 0});
        write_connect_packet(connect_packet, ++id);
        auto start = clock_type::now();
        udp_send_to(s, connect_packet, sizeof connect_packet, probe.peer());
        unsigned char answer[16];
        ipv4_endpoint server;
        for (++polls; udp_receive_from(s, answer, sizeof answer, &server) != 8; ++polls) {
            if (repeat)
                udp_send_to(s, connect_packet, sizeof connect_packet, probe.peer());
        }
        double elapsed = seconds_since(start);
        udp_close(s);
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    state.counters["polls"] = static_cast<double>(polls) / static_cast<double>(state.iterations());
    report_percentiles(state, samples);
}
BENCHMARK(BM_HandshakeFloor)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond)
    ->Arg(0)
    ->Arg(1);

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
        std::string role = argv[2];
        int port = std::atoi(argv[3]);
        return role.rfind("floor_", 0) == 0 ? run_floor_peer(role, port)
                                            : run_library_peer(role, port);
    }
    self_path = argv[0];
    return zanvo_bench::run(
        "udp_bench", "Reliable conns over UDP between two processes, next to a floor.", argc, argv);
}
