// Address texts live in fixed 128-byte record fields: at most 127 characters and the terminator.
#pragma once

#include <cstddef>
#include <cstdint>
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

namespace zanvo {

// Writes a number as decimal text with its terminator (as "%d" would) and gives its length.
// dst needs room for 12 bytes. Used on the datagram path, where formatted printing costs more
// than the copy of a small datagram.
inline std::size_t write_decimal(char *dst, std::int32_t value) {
    char digits[10];
    std::size_t count = 0;
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (value < 0)
        dst[length++] = '-';
    while (count > 0)
        dst[length++] = digits[--count];
    dst[length] = '\0';
    return length;
}

} // namespace zanvo
