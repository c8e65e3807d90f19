// Texts and bytes in the library's buffers: record fields, decimal numbers and white space, all
// without the C library's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zanvo {

// Address texts live in fixed 128-byte record fields: at most 127 characters and the terminator.
inline constexpr std::size_t address_field_size = 128;

// Copies src into dst, cut to fit and always terminated. A null src gives the empty text.
template <std::size_t N> void copy_text(char (&dst)[N], const char *src) {
    std::size_t length = src ? strnlen(src, N - 1) : 0;
    std::memcpy(dst, src ? src : "", length);
    dst[length] = '\0';
}

// The white space of the "C" locale's isspace (space, \t, \n, \v, \f, \r), whatever the current
// locale: a configuration file or an address reads the same in every host.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Numbers read from text follow the C library's atoi: leading white space, an optional sign, then
// digits; anything else ends the number and no digits give 0. Unlike atoi, a number beyond the
// 32-bit range is held at INT32_MIN or INT32_MAX instead of being undefined.
std::int32_t leading_integer(const char *text);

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

// Copies datagram bytes through the C library's memcpy. Kept out of line: where the compiler can
// bound the length (a datagram of at most 512 bytes) it otherwise inlines a string instruction
// whose start-up costs more than the whole copy of a small datagram.
void copy_bytes(void *destination, const void *source, std::size_t count);

} // namespace zanvo
