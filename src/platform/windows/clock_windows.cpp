#include "platform/platform.h"

#include <windows.h>

#include <atomic>

namespace zanvo::platform {

namespace {
// Fixed at boot; never zero on the systems the library runs on (Windows XP and later).
std::int64_t counter_frequency() {
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 1;
}

const std::int64_t frequency = counter_frequency();

std::int64_t filetime_100ns(FILETIME time) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                     time.dwLowDateTime);
}

// How long the process had run when the module was loaded, from the system time of its
// creation; 0 where the system cannot tell. Read once: the system time may be set later, the
// performance counter goes on regardless.
std::int64_t process_age_ms() {
    FILETIME creation, exit, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    std::int64_t age = (filetime_100ns(now) - filetime_100ns(creation)) / 10000;
    return age > 0 ? age : 0;
}
} // namespace

// Whole seconds and the rest apart, so that the product stays in range: the rest is below the
// frequency, which is at most a few GHz.
std::int64_t monotonic_ns() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::int64_t ticks = now.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

namespace {
const std::int64_t load_ns = monotonic_ns();
const std::int64_t age_at_load_ms = process_age_ms();
std::atomic<std::int64_t> advanced_ms{0};
} // namespace

// The performance counter, unlike the C runtime's clock(), neither stops after 2^31 ticks nor
// follows changes of the system time.
std::int64_t elapsed_ms() {
    return age_at_load_ms + (monotonic_ns() - load_ns) / 1000000 +
           advanced_ms.load(std::memory_order_relaxed);
}

void advance_elapsed_ms(std::int64_t ms) {
    advanced_ms.fetch_add(ms, std::memory_order_relaxed);
}

} // namespace zanvo::platform
