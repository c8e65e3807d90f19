// The Wrapper's reliable stream over Local Host, pumped in one thread, against a floor: plain code
// that does the same copying, locking, text work and allocation per message with nothing else.
#include "base/hooks.h"
#include "base/text.h"
#include "wrapper/wire.h"
#include "zanvo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int message_size = 64;

// Time stands still an hour after start: new packets are due at once, sent ones never again.
std::int32_t still_clock() {
    return 3600 * 1000;
}

struct stream_pair {
    zanvo_conn *listener = nullptr, *client = nullptr, *server = nullptr;

    bool open() {
        if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST) != 1)
            return false;
        zanvo::time_hook = still_clock;
        listener = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, "5000");
        client = zanvo_openconn(ZANVO_DRIVER_LOCAL_HOST, nullptr);
        if (!listener || !client || zanvo_listen(listener) != 0 ||
            zanvo_connect(client, "5000") != 0)
            return false;
        server = zanvo_poll_listen(listener);
        return server && zanvo_poll_connect(client) == 1;
    }
    ~stream_pair() { zanvo_shutdown(); }
};

void BM_LocalHostStream(benchmark::State &state) {
    stream_pair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect");
        return;
    }
    unsigned char message[message_size] = {1, 2, 3};
    unsigned char received[message_size];
    for (auto _ : state) {
        while (zanvo_send_rdm(pair.client, message, message_size) != 0)
            zanvo_conn_stats(pair.client, nullptr, nullptr);
        while (zanvo_receive_rdm(pair.server, received, sizeof received) != message_size) {
        }
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalHostStream);

void BM_IdlePump(benchmark::State &state) {
    stream_pair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(zanvo_conn_stats(pair.client, nullptr, nullptr));
}
BENCHMARK(BM_IdlePump);

// The floor: per message a 68-byte data copy and an 8-byte ack copy through 16-slot rings under
// one spin lock, the sender text formatted and compared, one allocation and free for the queued
// packet and one for the stored payload.
struct floor_ring {
    struct slot {
        int sender;
        int length;
        unsigned char data[512];
    } slots[16];
    int write = 0, read = 0;
};

std::atomic_flag floor_lock = ATOMIC_FLAG_INIT;
void lock() {
    while (floor_lock.test_and_set(std::memory_order_acquire)) {
    }
}
void unlock() {
    floor_lock.clear(std::memory_order_release);
}

void ring_put(floor_ring &ring, int sender, const unsigned char *data, int length) {
    lock();
    ring.write = (ring.write + 1) % 16;
    floor_ring::slot &s = ring.slots[ring.write];
    s.sender = sender;
    s.length = length;
    std::memcpy(s.data, data, static_cast<std::size_t>(length));
    unlock();
}

int ring_take(floor_ring &ring, unsigned char *buffer, char *sender) {
    lock();
    ring.read = (ring.read + 1) % 16;
    const floor_ring::slot &s = ring.slots[ring.read];
    std::memcpy(buffer, s.data, static_cast<std::size_t>(s.length));
    zanvo::write_decimal(sender, s.sender); // as fast as the text can be made by hand
    int length = s.length;
    unlock();
    return length;
}

void BM_Floor(benchmark::State &state) {
    static floor_ring to_server, to_client;
    static unsigned char datagram[16384];
    unsigned char message[message_size] = {1, 2, 3};
    unsigned char received[message_size];
    char sender[128];
    const char server_peer[] = "1", client_peer[] = "5001";
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        auto *packet = static_cast<unsigned char *>(std::malloc(message_size + 4));
        zanvo::write_data_header(packet, sequence);
        std::memcpy(packet + 4, message, message_size);
        ring_put(to_server, 1, packet, message_size + 4);

        int got = ring_take(to_server, datagram, sender);
        if (std::strcmp(sender, server_peer) != 0)
            state.SkipWithError("sender");
        auto *payload = static_cast<unsigned char *>(std::malloc(message_size));
        std::memcpy(payload, datagram + 4, static_cast<std::size_t>(got - 4));
        unsigned char ack[zanvo::ack_packet_size];
        zanvo::write_ack_packet(ack, zanvo::get_le32(datagram));
        ring_put(to_client, 5001, ack, zanvo::ack_packet_size);
        std::memcpy(received, payload, message_size);
        std::free(payload);

        ring_take(to_client, datagram, sender);
        if (std::strcmp(sender, client_peer) != 0)
            state.SkipWithError("sender");
        std::free(packet);
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor);

} // namespace
