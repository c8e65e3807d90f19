// What both ends of the liveness runs share, the library's (liveness_peer) and ENet's
// (bench/liveness/enet_liveness_peer): the steady clock in ms, which every namespace of the
// machine shares, the small files through which the processes of a case meet, and the wire
// counter a case's script hands over.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zanvo_network_test {

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline bool write_number(const char *path, std::int64_t value) {
    std::FILE *file = std::fopen(path, "w");
    if (!file)
        return false;
    std::fprintf(file, "%lld\n", static_cast<long long>(value));
    return std::fclose(file) == 0;
}

// The number in the file, waiting up to 30 s for it to appear; -1 when it does not.
inline std::int64_t read_number(const char *path) {
    for (int tries = 0; tries < 3000; ++tries) {
        if (std::FILE *file = std::fopen(path, "r")) {
            long long value = -1;
            int got = std::fscanf(file, "%lld", &value);
            std::fclose(file);
            if (got == 1)
                return value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// What the command in LIVENESS_WIRE_COUNT prints (datagrams or bytes a host sent, read off an
// nftables counter), or -1.
inline long long wire_count() {
    const char *command = std::getenv("LIVENESS_WIRE_COUNT");
    std::FILE *pipe = command ? popen(command, "r") : nullptr;
    if (!pipe)
        return -1;
    long long count = -1;
    if (std::fscanf(pipe, "%lld", &count) != 1)
        count = -1;
    pclose(pipe);
    return count;
}

} // namespace zanvo_network_test
