// Address texts live in fixed 128-byte record fields: at most 127 characters and the terminator.
#pragma once

#include <cstddef>
#include <cstring>

namespace zanvo {

inline constexpr std::size_t address_field_size = 128;

// Copies src into dst, cut to fit and always terminated. A null src gives the empty text.
template <std::size_t N> void copy_text(char (&dst)[N], const char *src) {
    std::size_t length = src ? strnlen(src, N - 1) : 0;
    std::memcpy(dst, src ? src : "", length);
    dst[length] = '\0';
}

} // namespace zanvo
