#include "config/config_values.h"

#include <cctype>

namespace zanvo {

std::int32_t config_integer(const char *value) {
    const char *at = value;
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    // Accumulates the magnitude, held just past the 32-bit range so that it cannot overflow.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    while (*at >= '0' && *at <= '9') {
        magnitude = magnitude * 10 + (*at - '0');
        if (magnitude > limit)
            magnitude = limit;
        ++at;
    }
    if (negative)
        return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
}

std::int32_t config_switch(const char *value) {
    return config_integer(value) != 0 || value[0] == 'y' ? 1 : 0;
}

std::int32_t config_queue_size(const char *value) {
    const auto wanted = static_cast<std::uint32_t>(config_integer(value));
    constexpr std::uint32_t largest = std::uint32_t{1} << 30; // 2^31 would not fit the field
    constexpr std::int32_t fallback = 16;                     // the library's default size
    std::uint32_t size = 1;
    while (size < wanted) {
        if (size == largest)
            return fallback;
        size *= 2;
    }
    return static_cast<std::int32_t>(size);
}

} // namespace zanvo
