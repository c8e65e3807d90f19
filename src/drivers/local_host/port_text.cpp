/*
 * Parses Local Host port text digit by digit into a 32-bit number.
 */
#include "drivers/local_host/port_text.h"

#include <cstdint>

namespace zanvo {

std::int32_t read_port_text(const char *text) {
    if (*text == '\0')
        return 0;
    if (*text == ':')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    std::int64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        // Testing after each digit keeps the 64-bit sum from overflowing on long input.
        if (number > INT32_MAX)
            return -1;
    }
    return static_cast<std::int32_t>(number);
}

} // namespace zanvo
