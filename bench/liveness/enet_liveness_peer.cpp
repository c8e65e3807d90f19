// ENet's end of the liveness bench (liveness_bench.sh), beside tests/network/liveness_peer: the
// same roles, frames of 10 ms, one reliable message per frame, ENet's default timeouts, and the
// same report lines, on the steady clock that every namespace of the machine shares.
//
//   enet_liveness_peer survivor A.B.C.D:PORT PIDFILE   listens; after 50 messages kills the
//                                                      client (pid in PIDFILE) and sends on
//                                                      until ENet reports the disconnect, then
//                                                      3 s more
//   enet_liveness_peer victim A.B.C.D:PORT PIDFILE     connects, writes its pid, sends on
//   enet_liveness_peer quitter A.B.C.D:PORT TIMEFILE   connects, 20 messages, disconnects
//   enet_liveness_peer left A.B.C.D:PORT TIMEFILE      listens until the disconnect
//   enet_liveness_peer idle-listen|idle-connect A.B.C.D:PORT SECONDS
//                                                      one message, SECONDS idle, and the bytes
//                                                      LIVENESS_WIRE_COUNT counts meanwhile
#include "enet_address.h"
#include "liveness_side.h"
#include "zanvo.h"

#include <enet/enet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto frame = std::chrono::milliseconds(10);
using namespace zanvo_network_test;

struct side {
    ENetHost *host = nullptr;
    ENetPeer *peer = nullptr;
    std::uint32_t received = 0;
    bool gone = false;

    // One frame: services the host; sends one message when asked. False once disconnected.
    bool turn(bool send) {
        if (send && peer && !gone) {
            char message[64];
            std::snprintf(message, sizeof message, "message %u", received);
            if (ENetPacket *packet = enet_packet_create(message, std::strlen(message) + 1,
                                                        ENET_PACKET_FLAG_RELIABLE))
                enet_peer_send(peer, 0, packet);
        }
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                peer = event.peer;
            else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                gone = true;
            }
        }
        enet_host_flush(host);
        return !gone;
    }
};

bool start(side &s, bool listening, const ENetAddress &address) {
    s.host =
        listening ? enet_host_create(&address, 1, 1, 0, 0) : enet_host_create(nullptr, 1, 1, 0, 0);
    if (!s.host)
        return false;
    if (!listening && !enet_host_connect(s.host, &address, 1, 0))
        return false;
    ENetEvent event;
    for (auto give_up = clock_type::now() + std::chrono::seconds(30); clock_type::now() < give_up;)
        if (enet_host_service(s.host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
            s.peer = event.peer;
            return true;
        }
    return false;
}

int survivor(const ENetAddress &address, const char *pid_file) {
    side s;
    if (!start(s, true, address))
        return 1;
    while (s.received < 50 && s.turn(true))
        std::this_thread::sleep_for(frame);
    std::int64_t pid = read_number(pid_file);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return 1;
    std::int64_t killed = now_ms(), lost = -1;
    for (auto give_up = clock_type::now() + std::chrono::seconds(60); clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        if (!s.turn(true)) {
            lost = now_ms();
            break;
        }
    long long at_loss = wire_count();
    for (auto end = clock_type::now() + std::chrono::seconds(3); clock_type::now() < end;
         std::this_thread::sleep_for(frame))
        s.turn(false);
    std::printf("survivor: killed at %lld\nsurvivor: lost (1) %lld ms after the kill\n"
                "survivor: datagrams to it %lld at the loss, %lld three seconds later\n",
                static_cast<long long>(killed), static_cast<long long>(lost - killed), at_loss,
                wire_count());
    enet_host_destroy(s.host);
    return lost < 0;
}

int victim(const ENetAddress &address, const char *pid_file) {
    side s;
    if (!start(s, false, address))
        return 1;
    write_number(pid_file, getpid());
    for (auto give_up = clock_type::now() + std::chrono::seconds(60); clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        s.turn(true);
    return 1;
}

int quitter(const ENetAddress &address, const char *time_file) {
    side s;
    if (!start(s, false, address))
        return 1;
    for (int n = 0; n < 40 && s.received < 20; ++n) {
        s.turn(n < 20);
        std::this_thread::sleep_for(frame);
    }
    write_number(time_file, now_ms());
    enet_peer_disconnect(s.peer, 0);
    // Services until the disconnect is acknowledged, as a quitting game does.
    for (auto give_up = clock_type::now() + std::chrono::seconds(3);
         s.turn(false) && clock_type::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    enet_host_destroy(s.host);
    return 0;
}

int left(const ENetAddress &address, const char *time_file) {
    side s;
    if (!start(s, true, address))
        return 1;
    std::int64_t lost = -1;
    for (auto give_up = clock_type::now() + std::chrono::seconds(60); clock_type::now() < give_up;
         std::this_thread::sleep_for(frame))
        if (!s.turn(false)) {
            lost = now_ms();
            break;
        }
    std::printf("left: lost (2) %lld ms after the peer closed; %u messages received\n",
                static_cast<long long>(lost - read_number(time_file)), s.received);
    enet_host_destroy(s.host);
    return lost < 0;
}

int idle(bool listening, const ENetAddress &address, int seconds) {
    side s;
    if (!start(s, listening, address))
        return 1;
    for (int n = 0; n < 100 && s.received < 1; ++n) {
        s.turn(n == 0);
        std::this_thread::sleep_for(frame);
    }
    long long before = wire_count();
    for (auto end = clock_type::now() + std::chrono::seconds(seconds); clock_type::now() < end;
         std::this_thread::sleep_for(frame))
        s.turn(false);
    long long after = wire_count();
    std::printf("%s: wire %lld during %d s of silence\n",
                listening ? "idle-listen" : "idle-connect", after - before, seconds);
    enet_host_destroy(s.host);
    return 0;
}

int wrong(const char *what, const char *text) {
    std::fprintf(stderr,
                 "enet_liveness_peer: %s (got %s)\n(enet_liveness_peer --help lists the "
                 "arguments)\n",
                 what, text);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help") {
        std::printf("usage: enet_liveness_peer ROLE A.B.C.D:PORT FILE|SECONDS\n"
                    "ENet's end of bench/liveness/liveness_bench.sh. ROLE: survivor, victim, "
                    "quitter,\nleft (with a file), idle-listen, idle-connect (with SECONDS).\n"
                    "  --help     this text\n"
                    "  --version  the version of the program\n");
        return 0;
    }
    if (first == "--version") {
        std::printf("enet_liveness_peer %s\n", ZANVO_VERSION_STRING);
        return 0;
    }
    if (argc != 4)
        return wrong("needs ROLE A.B.C.D:PORT FILE|SECONDS",
                     (std::to_string(argc - 1) + " arguments").c_str());
    ENetAddress address{};
    if (!parse_address(argv[2], address))
        return wrong("the address must be A.B.C.D:PORT", argv[2]);
    int seconds = std::atoi(argv[3]);
    bool idle_role = first == "idle-listen" || first == "idle-connect";
    if (!idle_role && first != "survivor" && first != "victim" && first != "quitter" &&
        first != "left")
        return wrong("the role must be survivor, victim, quitter, left, idle-listen or "
                     "idle-connect",
                     argv[1]);
    if (idle_role && (seconds < 1 || seconds > 3600))
        return wrong("SECONDS must be 1 to 3600", argv[3]);
    if (enet_initialize() != 0)
        return 1;
    int status = first == "survivor"  ? survivor(address, argv[3])
                 : first == "victim"  ? victim(address, argv[3])
                 : first == "quitter" ? quitter(address, argv[3])
                 : first == "left"    ? left(address, argv[3])
                                      : idle(first == "idle-listen", address, seconds);
    enet_deinitialize();
    return status;
}
