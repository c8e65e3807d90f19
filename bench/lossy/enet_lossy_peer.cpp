// ENet's end of the lossy-network stream, beside zanvo-bench --lossy: the same stamped messages
// (tools/bench/lossy_message.h), sent reliably on one channel, and the same report. serve and play
// are the ends of the game workload, as zanvo-bench --lossy serve|play: game_conns peers, one
// reliable message a tick each way on each, the host serviced once a tick.
//
//     enet_lossy_peer send|receive|serve|play A.B.C.D:PORT SECONDS SIZE
//
// ENet queues every packet it is given, so the sender hands it a new message only while fewer
// than `queued_limit` wait unsent: its own window decides what is in flight, and a message's
// delay is counted from when ENet took it, as zanvo's is from when its window took it.
#include "enet_address.h"
#include "lossy_message.h"
#include "zanvo.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace bench::lossy;
constexpr std::size_t queued_limit = 64;

// Serves both ends: servicing the host is also what carries the handshake forward. Each call waits
// up to 10 ms, so the deadline can be overrun by about that much. Null means time ran out.
ENetPeer *wait_connect(ENetHost *host, clock_type::time_point deadline) {
    ENetEvent event;
    while (clock_type::now() < deadline)
        if (enet_host_service(host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            return event.peer;
    return nullptr;
}

int receive_side(const ENetAddress &address, int seconds, int size) {
    // One peer, one channel, and no bandwidth limit in either direction (the two zeros).
    ENetHost *host = enet_host_create(&address, 1, 1, 0, 0);
    if (!host) {
        std::fprintf(stderr, "enet_lossy_peer: cannot listen\n");
        return 1;
    }
    if (!wait_connect(host, clock_type::now() + std::chrono::seconds(30))) {
        std::fprintf(stderr, "enet_lossy_peer: no peer connected\n");
        return 1;
    }
    tally seen;
    // Taken after the connection is up, so waiting for the sender does not eat into the measured
    // time.
    const auto start = clock_type::now();
    const auto counted_until = start + std::chrono::seconds(seconds);
    // With SECONDS 10, messages count until 10 s and are still taken, uncounted, until 13 s. The
    // sender runs for SECONDS + 6, here 16 s, so the stream does not dry up inside the counted
    // part.
    const auto end = counted_until + std::chrono::seconds(3);
    ENetEvent event;
    for (auto now = start; now < end; now = clock_type::now()) {
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            seen.take(event.packet->data, static_cast<int>(event.packet->dataLength), size,
                      clock_type::now() < counted_until);
            // A received packet belongs to the receiver, and its data is gone after this, so the
            // tally has to read it first.
            enet_packet_destroy(event.packet);
        }
        // Sends what is queued, acknowledgements included, without waiting for the next service
        // call.
        enet_host_flush(host);
    }
    seen.report("enet", seconds);
    enet_host_destroy(host);
    return seen.broken ? 1 : 0;
}

int send_side(const ENetAddress &address, int seconds, int size) {
    ENetHost *host = enet_host_create(nullptr, 1, 1, 0, 0);
    // This only starts the handshake; wait_connect below completes it by servicing the host.
    ENetPeer *peer = host ? enet_host_connect(host, &address, 1, 0) : nullptr;
    if (!peer || !wait_connect(host, clock_type::now() + std::chrono::seconds(30))) {
        std::fprintf(stderr, "enet_lossy_peer: no connection\n");
        return 1;
    }
    // One buffer does for all messages, since enet_packet_create copies the bytes when given no
    // flag against it.
    static unsigned char message[16384];
    std::uint32_t sent = 0;
    const auto end = clock_type::now() + std::chrono::seconds(seconds + 6);
    ENetEvent event;
    while (clock_type::now() < end) {
        // Tops the queue up: with 60 commands waiting there is room for more, at 64 it stops until
        // servicing has moved some out.
        while (enet_list_size(&peer->outgoingCommands) < queued_limit) {
            // The number is sent + 1, and sent rises only once ENet has accepted the message. A
            // refused message's number is used again, so the numbers run 1, 2, 3 without a gap.
            stamp(message, size, sent + 1);
            ENetPacket *packet = enet_packet_create(message, static_cast<std::size_t>(size),
                                                    ENET_PACKET_FLAG_RELIABLE);
            // Leaves the refill loop alone; the outer loop goes on servicing and tries again on
            // its next turn.
            if (!packet || enet_peer_send(peer, 0, packet) != 0)
                break;
            ++sent;
        }
        while (enet_host_service(host, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        enet_host_flush(host);
    }
    // Counts messages ENet accepted, not those that arrived.
    std::printf("enet: sent %u\n", sent);
    enet_host_destroy(host);
    return 0;
}

// The game: one host with game_conns peers at each end (the playing one connects them all).
int game_side(bool serving, const ENetAddress &address, int seconds, int size) {
    ENetHost *host = enet_host_create(serving ? &address : nullptr, game_conns, 1, 0, 0);
    if (!host) {
        std::fprintf(stderr, "enet_lossy_peer: cannot make the host\n");
        return 1;
    }
    std::vector<ENetPeer *> peers;
    std::vector<std::uint32_t> sent(game_conns, 0);
    std::vector<tally> seen(game_conns);
    if (!serving)
        for (int i = 0; i < game_conns; ++i)
            enet_host_connect(host, &address, 1, 0);
    ENetEvent event;
    int connected = 0;
    // The other end may start sending on the peers it has while this one still connects others.
    auto take = [&](const ENetEvent &e) {
        auto i = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(e.peer->data));
        seen[i].take(e.packet->data, static_cast<int>(e.packet->dataLength), size, true);
        enet_packet_destroy(e.packet);
    };
    for (auto deadline = clock_type::now() + std::chrono::seconds(30);
         connected < game_conns && clock_type::now() < deadline;) {
        if (enet_host_service(host, &event, 10) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            take(event);
        } else if (event.type == ENET_EVENT_TYPE_CONNECT) {
            // Each end numbers its peers in the order they connect: a message's number is its
            // connection's, whatever index either end gives the connection.
            event.peer->data = reinterpret_cast<void *>(static_cast<std::intptr_t>(connected));
            peers.push_back(event.peer);
            ++connected;
        }
    }
    if (connected < game_conns) {
        std::fprintf(stderr, "enet_lossy_peer: %d of %d peers connected\n", connected, game_conns);
        return 1;
    }
    static unsigned char message[16384];
    const auto tick = std::chrono::microseconds(1000000 / game_ticks_per_second);
    const auto counted_until = clock_type::now() + std::chrono::seconds(seconds);
    const auto end = counted_until + std::chrono::seconds(3);
    for (auto next = clock_type::now(); next < end; next += tick) {
        std::this_thread::sleep_until(next);
        if (clock_type::now() < counted_until)
            for (ENetPeer *peer : peers) {
                auto i = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(peer->data));
                stamp(message, size, sent[i] + 1);
                ENetPacket *packet = enet_packet_create(message, static_cast<std::size_t>(size),
                                                        ENET_PACKET_FLAG_RELIABLE);
                if (packet && enet_peer_send(peer, 0, packet) == 0)
                    ++sent[i];
            }
        while (enet_host_service(host, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                take(event);
        enet_host_flush(host);
    }
    unsigned long long all_sent = 0, delivered = 0;
    bool broken = false;
    for (int i = 0; i < game_conns; ++i) {
        all_sent += sent[static_cast<std::size_t>(i)];
        delivered += seen[static_cast<std::size_t>(i)].next - 1;
        broken = broken || seen[static_cast<std::size_t>(i)].broken;
    }
    std::printf("enet game: sent %llu, delivered %llu on %d conns; %s\n", all_sent, delivered,
                game_conns, broken ? "BROKEN" : "exact");
    enet_host_destroy(host);
    return broken ? 1 : 0;
}

} // namespace

// Names the wrong argument and why, as every tool does; gives the exit status.
int wrong(const char *what, const char *text) {
    std::fprintf(stderr,
                 "enet_lossy_peer: %s (got %s)\n(enet_lossy_peer --help lists the arguments)\n",
                 what, text);
    return 2;
}

// A whole number of at least `low`, or -1.
long whole_number(const char *text, long low) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Rejects text with no digits, trailing characters ("12x") and values outside low to 1000000.
    // An overflowing number is clamped by strtol and then fails the upper bound.
    return end != text && *end == '\0' && value >= low && value <= 1000000 ? value : -1;
}

int main(int argc, char **argv) {
    const char *first = argc > 1 ? argv[1] : "";
    if (std::strcmp(first, "--help") == 0) {
        std::printf("usage: enet_lossy_peer send|receive|serve|play A.B.C.D:PORT SECONDS SIZE\n"
                    "ENet's end of the lossy-network stream that bench/lossy/lossy_bench.sh runs\n"
                    "beside zanvo-bench --lossy: SIZE-byte messages (%d or more) for SECONDS.\n"
                    "  --help     this text\n"
                    "  --version  the version of the program\n",
                    smallest_message);
        return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("enet_lossy_peer %s\n", ZANVO_VERSION_STRING);
        return 0;
    }
    if (argc != 5)
        return wrong("needs send|receive|serve|play A.B.C.D:PORT SECONDS SIZE",
                     (std::to_string(argc - 1) + " arguments").c_str());
    ENetAddress address{};
    const bool game = std::strcmp(argv[1], "serve") == 0 || std::strcmp(argv[1], "play") == 0;
    if (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "receive") != 0 && !game)
        return wrong("the first argument must be send, receive, serve or play", argv[1]);
    if (!parse_address(argv[2], address))
        return wrong("the address must be A.B.C.D:PORT", argv[2]);
    if (whole_number(argv[3], 1) < 0)
        return wrong("SECONDS must be a whole number from 1", argv[3]);
    if (whole_number(argv[4], smallest_message) < 0)
        return wrong(
            ("SIZE must be a whole number from " + std::to_string(smallest_message)).c_str(),
            argv[4]);
    if (enet_initialize() != 0)
        return 1;
    int status = game ? game_side(std::strcmp(argv[1], "serve") == 0, address, std::atoi(argv[3]),
                                  std::atoi(argv[4]))
                 : std::strcmp(argv[1], "send") == 0
                     ? send_side(address, std::atoi(argv[3]), std::atoi(argv[4]))
                     : receive_side(address, std::atoi(argv[3]), std::atoi(argv[4]));
    enet_deinitialize();
    return status;
}
