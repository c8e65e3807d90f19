// rand_s asks the system's random source (RtlGenRandom); it needs _CRT_RAND_S before stdlib.h.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/platform.h"

#include <windows.h>

#include <cstdint>

namespace zanvo::platform {

std::uint32_t random_u32() {
    unsigned int value = 0;
    if (rand_s(&value) == 0)
        return value;
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    const auto place = reinterpret_cast<std::uintptr_t>(&value); // differs with address layout
    return mix_seed(static_cast<std::uint64_t>(ticks.QuadPart),
                    (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ place);
}

} // namespace zanvo::platform
