#include "platform/environment.h"

#include "platform/windows/wide_text.h"

#include <windows.h>

#include <cstring>

namespace zanvo::platform {

namespace {
// Variable names of the library are short; values are taken up to this many UTF-16 units, which
// covers every value that fits the reader's name buffer (each unit is at least one UTF-8 byte).
constexpr std::size_t longest_name = 64;
constexpr DWORD longest_value = 2048;
} // namespace

std::int64_t environment_text(const char *name, char *buffer, std::size_t size) {
    wide_text<longest_name> wide_name(name);
    if (!wide_name.valid)
        return no_variable;
    wchar_t value[longest_value];
    // An empty value and a missing variable both give 0; only the error code tells them apart.
    SetLastError(ERROR_SUCCESS);
    DWORD units = GetEnvironmentVariableW(wide_name.buffer, value, longest_value);
    if (units == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return no_variable;
        if (size > 0)
            buffer[0] = '\0'; // the empty value fits, as the POSIX side copies it
        return 0;
    }
    if (units >= longest_value) { // did not fit: units counts the terminator; too long anyway
        if (size > 0)
            buffer[0] = '\0';
        return static_cast<std::int64_t>(units);
    }
    char text[3 * longest_value]; // a UTF-16 unit takes at most 3 bytes, a pair 4
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, static_cast<int>(units),
                                    text, sizeof text, nullptr, nullptr);
    if (bytes <= 0)
        return not_text; // a lone surrogate names no file
    if (size > 0) {
        std::size_t have = static_cast<std::size_t>(bytes);
        std::size_t copied = have < size ? have : size - 1;
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return bytes;
}

bool set_environment_text(const char *name, const char *value) {
    wide_text<longest_name> wide_name(name);
    if (!wide_name.valid)
        return false;
    if (!value)
        return SetEnvironmentVariableW(wide_name.buffer, nullptr) != 0;
    wide_text<longest_value> wide_value(value);
    return wide_value.valid && SetEnvironmentVariableW(wide_name.buffer, wide_value.buffer) != 0;
}

} // namespace zanvo::platform
