// Window arithmetic and the resend clock. Sequence numbers run from 1 to 2^32 - 1 and never wrap;
// a counter that has moved past the last number reads 0, which numbers no message. Widened to 64
// bits (0 standing for 2^32) the window rules hold as plain comparisons up to the very end.
#pragma once

#include <cstdint>

namespace zanvo {

inline constexpr std::uint64_t end_of_numbers = std::uint64_t{1} << 32;

inline std::uint64_t widen(std::uint32_t counter) {
    return counter == 0 ? end_of_numbers : counter;
}

// A packet is due again once strictly more than rate milliseconds have passed since last_sent
// (0 for a packet never sent). The time_hook's count wraps at 32 bits, so the elapsed time is taken
// modulo 2^32: for a clock that runs forward this is the plain rule "last_sent < now - rate" as
// long as the count stays below 2^31, and it keeps working after the count passes 2^31 - 1 or
// wraps, where a signed comparison would hold a packet back for up to 24.8 days. A negative rate
// makes every packet due at once.
inline bool resend_due(std::int32_t now, std::int32_t last_sent, std::int32_t rate) {
    if (rate < 0)
        return true;
    std::uint32_t elapsed = static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(last_sent);
    return elapsed > static_cast<std::uint32_t>(rate);
}

} // namespace zanvo
