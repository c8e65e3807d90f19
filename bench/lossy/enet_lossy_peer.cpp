// ENet's end of the lossy-network stream, beside zanvo-bench --lossy: the same stamped messages
// (tools/bench/lossy_message.h), sent reliably on one channel, and the same report.
//
//     enet_lossy_peer send|receive A.B.C.D:PORT SECONDS SIZE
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

namespace {

using clock_type = std::chrono::steady_clock;
using namespace bench::lossy;
constexpr std::size_t queued_limit = 64;

ENetPeer *wait_connect(ENetHost *host, clock_type::time_point deadline) {
    ENetEvent event;
    while (clock_type::now() < deadline)
        if (enet_host_service(host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            return event.peer;
    return nullptr;
}

int receive_side(const ENetAddress &address, int seconds, int size) {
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
    const auto start = clock_type::now();
    const auto counted_until = start + std::chrono::seconds(seconds);
    const auto end = counted_until + std::chrono::seconds(3);
    ENetEvent event;
    for (auto now = start; now < end; now = clock_type::now()) {
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            seen.take(event.packet->data, static_cast<int>(event.packet->dataLength), size,
                      clock_type::now() < counted_until);
            enet_packet_destroy(event.packet);
        }
        enet_host_flush(host);
    }
    seen.report("enet", seconds);
    enet_host_destroy(host);
    return seen.broken ? 1 : 0;
}

int send_side(const ENetAddress &address, int seconds, int size) {
    ENetHost *host = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetPeer *peer = host ? enet_host_connect(host, &address, 1, 0) : nullptr;
    if (!peer || !wait_connect(host, clock_type::now() + std::chrono::seconds(30))) {
        std::fprintf(stderr, "enet_lossy_peer: no connection\n");
        return 1;
    }
    static unsigned char message[16384];
    std::uint32_t sent = 0;
    const auto end = clock_type::now() + std::chrono::seconds(seconds + 6);
    ENetEvent event;
    while (clock_type::now() < end) {
        while (enet_list_size(&peer->outgoingCommands) < queued_limit) {
            stamp(message, size, sent + 1);
            ENetPacket *packet = enet_packet_create(message, static_cast<std::size_t>(size),
                                                    ENET_PACKET_FLAG_RELIABLE);
            if (!packet || enet_peer_send(peer, 0, packet) != 0)
                break;
            ++sent;
        }
        while (enet_host_service(host, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        enet_host_flush(host);
    }
    std::printf("enet: sent %u\n", sent);
    enet_host_destroy(host);
    return 0;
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
    return end != text && *end == '\0' && value >= low && value <= 1000000 ? value : -1;
}

int main(int argc, char **argv) {
    const char *first = argc > 1 ? argv[1] : "";
    if (std::strcmp(first, "--help") == 0) {
        std::printf("usage: enet_lossy_peer send|receive A.B.C.D:PORT SECONDS SIZE\n"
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
        return wrong("needs send|receive A.B.C.D:PORT SECONDS SIZE",
                     (std::to_string(argc - 1) + " arguments").c_str());
    ENetAddress address{};
    if (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "receive") != 0)
        return wrong("the first argument must be send or receive", argv[1]);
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
    int status = std::strcmp(argv[1], "send") == 0
                     ? send_side(address, std::atoi(argv[3]), std::atoi(argv[4]))
                     : receive_side(address, std::atoi(argv[3]), std::atoi(argv[4]));
    enet_deinitialize();
    return status;
}
