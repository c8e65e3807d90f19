#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

namespace zanvo::platform {

std::int64_t environment_text(const char *name, char *buffer, std::size_t size) {
    const char *value = std::getenv(name);
    if (!value)
        return no_variable;
    std::size_t length = std::strlen(value);
    if (size > 0) {
        std::size_t copied = length < size ? length : size - 1;
        std::memcpy(buffer, value, copied);
        buffer[copied] = '\0';
    }
    return static_cast<std::int64_t>(length);
}

bool set_environment_text(const char *name, const char *value) {
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

} // namespace zanvo::platform
