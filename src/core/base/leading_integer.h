// Numbers read from text follow the C library's atoi: leading white space, an optional sign, then
// digits; anything else ends the number and no digits give 0. Unlike atoi, a number beyond the
// 32-bit range is held at INT32_MIN or INT32_MAX instead of being undefined.
#pragma once

#include <cstdint>

namespace zanvo {

std::int32_t leading_integer(const char *text);

} // namespace zanvo
