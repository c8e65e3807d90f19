// Local Host send + receive of one 64-byte datagram, next to its floor: the same two copies
// through a 16-slot ring under one spin lock, with nothing else around them.
#include "zanvo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr int datagram_size = 64;

void BM_LocalHostSendReceive(benchmark::State &state) {
    zanvo_init();
    zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST);
    zanvo_channel *receiver = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, "4000");
    zanvo_channel *sender = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, nullptr);
    zanvo_assigntarget(sender, "4000");
    unsigned char out[datagram_size] = {1, 2, 3};
    unsigned char in[512];
    char from[16];
    for (auto _ : state) {
        zanvo_send(sender, out, datagram_size);
        benchmark::DoNotOptimize(
            zanvo_receive(receiver, in, sizeof in, state.range(0) ? from : nullptr));
        benchmark::ClobberMemory();
    }
    zanvo_shutdown();
}
BENCHMARK(BM_LocalHostSendReceive)->Arg(0)->Arg(1);

// The floor: a ring of 16 inline 512-byte slots behind a spin lock, one copy in, one copy out.
struct floor_ring {
    struct slot {
        std::int32_t length;
        unsigned char data[512];
    } slots[17];
    int write = 0;
    int read = 0;
    std::atomic<std::uint32_t> lock{0};

    void take() {
        std::uint32_t expected = 0;
        while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            expected = 0;
    }
    void release() { lock.store(0, std::memory_order_release); }
};

void BM_FloorRingCopy(benchmark::State &state) {
    static floor_ring ring;
    unsigned char out[datagram_size] = {1, 2, 3};
    unsigned char in[512];
    // The length arrives at run time, as it does in a driver.
    std::int32_t length = datagram_size;
    benchmark::DoNotOptimize(length);
    for (auto _ : state) {
        ring.take();
        int next = ring.write == 16 ? 0 : ring.write + 1;
        if (next != ring.read) {
            ring.write = next;
            ring.slots[next].length = length;
            std::memcpy(ring.slots[next].data, out, static_cast<std::size_t>(length));
        }
        ring.release();
        ring.take();
        std::int32_t copied = -1;
        if (ring.read != ring.write) {
            ring.read = ring.read == 16 ? 0 : ring.read + 1;
            copied = ring.slots[ring.read].length;
            std::memcpy(in, ring.slots[ring.read].data, static_cast<std::size_t>(copied));
        }
        ring.release();
        benchmark::DoNotOptimize(copied);
        benchmark::DoNotOptimize(in);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorRingCopy);

} // namespace
