// The messages of the lossy-network workload, shared by zanvo-bench's two roles and the ENet
// peer of bench/lossy: message n carries n, the time it was handed to the transport and bytes
// that follow from n, so that the receiver checks each one arrives once, in order and whole, and
// measures its delivery delay. Both ends run on one machine (network namespaces share the
// monotonic clock), so a send time read at one end means the same at the other.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench::lossy {

constexpr int header_size =
    12; // sequence (4 bytes) and send time in ns (8), least significant first
constexpr int smallest_message = header_size;

// The game workload: conns between the two ends, and messages a second each way on each.
constexpr int game_conns = 64;
constexpr int game_ticks_per_second = 30;

inline std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline void put(unsigned char *at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint64_t get(const unsigned char *at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// Writes message n of `size` bytes, stamped now.
inline void stamp(unsigned char *message, int size, std::uint32_t n) {
    put(message, n, 4);
    put(message + 4, static_cast<std::uint64_t>(now_ns()), 8);
    for (int i = header_size; i < size; ++i)
        message[i] = static_cast<unsigned char>(n * 31 + static_cast<std::uint32_t>(i));
}

// What the receiving end saw.
struct tally {
    std::uint32_t next = 1;        // the number expected next
    std::vector<double> delays_ms; // of the messages delivered while counting
    bool broken = false;           // a message out of order, repeated, cut or changed
    std::uint32_t broken_at = 0;

    // Checks the next delivered message; counts its delay when `counting`.
    void take(const unsigned char *message, int length, int size, bool counting) {
        std::uint32_t n = static_cast<std::uint32_t>(get(message, 4));
        bool whole = length == size && n == next;
        for (int i = header_size; whole && i < size; ++i)
            whole =
                message[i] == static_cast<unsigned char>(n * 31 + static_cast<std::uint32_t>(i));
        if (!whole && !broken) {
            broken = true;
            broken_at = next;
        }
        ++next;
        if (counting)
            delays_ms.push_back(
                static_cast<double>(now_ns() - static_cast<std::int64_t>(get(message + 4, 8))) /
                1e6);
    }

    // The q-quantile (0 to 1) of the delays, nearest rank; 0 without any.
    double quantile(double q) {
        if (delays_ms.empty())
            return 0;
        std::sort(delays_ms.begin(), delays_ms.end());
        std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(delays_ms.size()));
        return delays_ms[std::min(rank, delays_ms.size() - 1)];
    }

    // The receiving end's one result line, which bench/lossy/lossy_bench.sh reads.
    void report(const char *who, double seconds) {
        std::printf("%s: delivered %zu in %.1f s: %.1f msg/s; delay median %.1f ms, p99 %.1f ms; "
                    "%s\n",
                    who, delays_ms.size(), seconds, static_cast<double>(delays_ms.size()) / seconds,
                    quantile(0.5), quantile(0.99), broken ? "BROKEN" : "exact");
        if (broken)
            std::printf("%s: message %u arrived wrong\n", who, broken_at);
        std::printf("%s: %u delivered in all\n", who, next - 1);
    }
};

} // namespace bench::lossy
