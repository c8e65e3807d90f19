#include "platform/platform.h"

#include <ctime>
#include <windows.h>

namespace zanvo::platform {

// On Windows clock() counts wall time since the process started. The quotient is taken in
// floating point and truncated, so the product cannot overflow.
std::int64_t elapsed_ms() {
    return static_cast<std::int64_t>(static_cast<double>(std::clock()) * 1000.0 /
                                     static_cast<double>(CLOCKS_PER_SEC));
}

namespace {
// Fixed at boot; never zero on the systems the library runs on (Windows XP and later).
std::int64_t counter_frequency() {
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 1;
}

const std::int64_t frequency = counter_frequency();
} // namespace

// Whole seconds and the rest apart, so that the product stays in range: the rest is below the
// frequency, which is at most a few GHz.
std::int64_t monotonic_ns() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::int64_t ticks = now.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

} // namespace zanvo::platform
