// The value forms of configuration keys.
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

} // namespace zanvo
