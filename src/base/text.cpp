#include "base/text.h"

namespace zanvo {

std::int32_t leading_integer(const char *text) {
    while (is_space(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Accumulated as a magnitude; the 32-bit range is one wider on the negative side.
    const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

void copy_bytes(void *destination, const void *source, std::size_t count) {
    std::memcpy(destination, source, count);
}

} // namespace zanvo
