// The value forms of configuration keys, and the ranges that settings hold their values to.
#pragma once

#include <cstdint>

namespace zanvo {

// The value's leading decimal integer, read as atoi does: white space, an optional sign, digits;
// no digits give 0. Integers beyond 32 bits are held at INT32_MIN or INT32_MAX.
std::int32_t config_integer(const char *value);

// On (1) when the integer is not 0 or the value starts with 'y'; else off (0).
std::int32_t config_switch(const char *value);

// The smallest power of two not below the integer taken as an unsigned 32-bit number; 16 (the
// default) when that power does not fit a signed 32-bit size, i.e. the number is above 2^30.
std::int32_t config_queue_size(const char *value);

// What an integer setting can mean: 0, which stands for zero (the setting's own meaning of
// "nothing given", such as its default), or lowest to highest. text says so for a reader of the
// file, e.g. "1 to 65535, or 0 to keep the port".
struct integer_range {
    std::int32_t zero;
    std::int32_t lowest;
    std::int32_t highest;
    const char *text;
};

// The value's integer as the range takes it (0 gives range.zero) into *taken; false, with *taken
// untouched, when the integer is outside the range.
bool config_integer_in(const char *value, const integer_range &range, std::int32_t *taken);

} // namespace zanvo
