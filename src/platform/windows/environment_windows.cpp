#include "platform/environment.h"

#include <windows.h>

namespace zanvo::platform {

std::int64_t environment_text(const char *name, char *buffer, std::size_t size) {
    // An empty value and a missing variable both give 0; only the error code tells them apart.
    char probe[1];
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableA(name, probe, 1);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return -1;
        if (size > 0)
            buffer[0] = '\0'; // the empty value fits, as the POSIX side copies it
        return 0;
    }
    // needed counts the terminator when the value did not fit the probe.
    std::int64_t length = static_cast<std::int64_t>(needed) - 1;
    if (static_cast<std::size_t>(length) < size && size <= MAXDWORD) {
        DWORD copied = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(size));
        if (copied != static_cast<DWORD>(length))
            return -1; // changed under us; a host keeps other calls away from init
    }
    return length;
}

bool set_environment_text(const char *name, const char *value) {
    return SetEnvironmentVariableA(name, value) != 0;
}

} // namespace zanvo::platform
