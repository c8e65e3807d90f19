#include "platform/platform.h"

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

#ifdef CLOCK_MONOTONIC_COARSE
std::int64_t coarse_resolution() {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0)
        return 0;
    return static_cast<std::int64_t>(resolution.tv_sec) * 1000000000 + resolution.tv_nsec;
}
const std::int64_t tick = coarse_resolution();
#else
const std::int64_t tick = 0;
#endif
} // namespace

std::int64_t ticked_ns() {
#ifdef CLOCK_MONOTONIC_COARSE
    if (tick > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
#endif
    return monotonic_ns();
}

std::int64_t tick_ns() {
    return tick;
}

std::int64_t elapsed_ms() {
    return (monotonic_ns() - load_ns) / 1000000;
}

} // namespace zanvo::platform
