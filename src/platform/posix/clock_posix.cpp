#include "platform/platform.h"

#include <atomic>
#include <time.h>

namespace zanvo::platform {

// clock() counts processor time on POSIX systems, so the monotonic clock serves instead; it is
// read through the vDSO and costs tens of nanoseconds.
std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {
const std::int64_t load_ns = monotonic_ns();
std::atomic<std::int64_t> advanced_ms{0};
} // namespace

std::int64_t elapsed_ms() {
    return (monotonic_ns() - load_ns) / 1000000 + advanced_ms.load(std::memory_order_relaxed);
}

void advance_elapsed_ms(std::int64_t ms) {
    advanced_ms.fetch_add(ms, std::memory_order_relaxed);
}

} // namespace zanvo::platform
