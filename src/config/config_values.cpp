/*
 * Turns the text of a configuration value into a number; every form starts from the same leading
 * integer, so they all treat missing digits as 0.
 */
#include "config/config_values.h"

#include "base/text.h"

namespace zanvo {

std::int32_t config_integer(const char *value) {
    return leading_integer(value);
}

std::int32_t config_switch(const char *value) {
    return config_integer(value) != 0 || value[0] == 'y' ? 1 : 0;
}

std::int32_t config_queue_size(const char *value) {
    // A negative integer wraps to a number above 2^30, so -1 ends at the fallback, while 1000
    // gives 1024.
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

bool config_integer_in(const char *value, const integer_range &range, std::int32_t *taken) {
    std::int32_t integer = config_integer(value);
    // Zero skips the bounds, so it is taken even where lowest is 1.
    if (integer == 0) {
        *taken = range.zero;
        return true;
    }
    if (integer < range.lowest || integer > range.highest)
        return false;
    *taken = integer;
    return true;
}

} // namespace zanvo
