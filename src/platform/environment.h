// The process's environment variables, as the operating system holds them (on Windows not a C
// runtime's copy, so that a host built with another runtime is seen the same).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zanvo::platform {

// The length of the variable's value, or -1 when the variable does not exist. The value and a
// terminator are copied into buffer only when they fit (the length is below size); a value that
// does not fit leaves buffer as it was.
std::int64_t environment_text(const char *name, char *buffer, std::size_t size);

// Sets the variable to value, or removes it when value is null; false when the system refused.
// For tests: the library itself never changes the environment.
bool set_environment_text(const char *name, const char *value);

} // namespace zanvo::platform
