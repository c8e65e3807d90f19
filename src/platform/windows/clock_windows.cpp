#include "platform/platform.h"

#include <ctime>

namespace zanvo::platform {

// On Windows clock() counts wall time since the process started. The quotient is taken in
// floating point and truncated, so the product cannot overflow.
std::int64_t elapsed_ms() {
    return static_cast<std::int64_t>(static_cast<double>(std::clock()) * 1000.0 /
                                     static_cast<double>(CLOCKS_PER_SEC));
}

} // namespace zanvo::platform
