// The cost of one accept on a UDP listener over 127.0.0.1, as the 1st peer and as the 1,000th:
// poll_listen reads the connect packet, searches the listener's peers (linearly: the 1,000th
// compares 999 entries first), opens the peer's socket and answers. The earlier peers are
// accepted untimed before each timed accept; the connect packets come from one bare channel
// with a new id each, so every one is a new peer.
#include "wrapper/wire.h"
#include "zanvo.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string connect_packet(std::uint32_t id) {
    return zanvo::connect_packet_bytes<std::string>(id);
}

zanvo_conn *open_listener(std::string &address) {
    for (int port = 42000; port < 42100; ++port) {
        address = "127.0.0.1:" + std::to_string(port);
        if (zanvo_conn *conn = zanvo_openconn(ZANVO_DRIVER_UDP, address.c_str())) {
            if (zanvo_listen(conn) == 0)
                return conn;
            zanvo_closeconn(conn);
        }
    }
    return nullptr;
}

// A connect packet sent over loopback waits at the listener as soon as the send returns.
zanvo_conn *accept_one(zanvo_conn *listener, zanvo_channel *client, std::uint32_t id) {
    std::string packet = connect_packet(id);
    zanvo_send(client, packet.data(), static_cast<std::int32_t>(packet.size()));
    return zanvo_poll_listen(listener);
}

void BM_UdpAccept(benchmark::State &state) {
    const auto nth = static_cast<std::uint32_t>(state.range(0));
    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_UDP) != 1) {
        state.SkipWithError("the UDP driver does not initialise");
        return;
    }
    std::uint32_t id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string address;
        zanvo_conn *listener = open_listener(address);
        zanvo_channel *client = zanvo_openchannel(ZANVO_DRIVER_UDP, nullptr);
        if (!listener || !client || zanvo_assigntarget(client, address.c_str()) != 0) {
            state.SkipWithError("no listener on 127.0.0.1");
            break;
        }
        std::vector<zanvo_conn *> accepted;
        for (std::uint32_t n = 1; n < nth; ++n)
            accepted.push_back(accept_one(listener, client, id++));
        std::string packet = connect_packet(id++);
        zanvo_send(client, packet.data(), static_cast<std::int32_t>(packet.size()));
        state.ResumeTiming();

        zanvo_conn *conn = zanvo_poll_listen(listener);

        state.PauseTiming();
        accepted.push_back(conn);
        for (zanvo_conn *c : accepted) {
            if (!c) {
                state.SkipWithError("an accept failed");
                break;
            }
            zanvo_closeconn(c);
        }
        zanvo_closeconn(listener);
        zanvo_closechannel(client);
        state.ResumeTiming();
    }
    zanvo_shutdown();
}
BENCHMARK(BM_UdpAccept)
    ->ArgName("nth")
    ->Arg(1)
    ->Arg(1000)
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

} // namespace
