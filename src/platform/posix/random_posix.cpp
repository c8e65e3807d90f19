/*
 * Draws 32 bits from getrandom, or mixes clock, process id and a stack address when that fails.
 */
#include "platform/platform.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace zanvo::platform {

std::uint32_t random_u32() {
    std::uint32_t value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's source is not yet
    // ready, as in early boot.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(now.tv_nsec);
    const auto place = reinterpret_cast<std::uintptr_t>(&value); // differs with address layout
    return mix_seed(ns, (static_cast<std::uint64_t>(getpid()) << 32) ^ place);
}

} // namespace zanvo::platform
