// The process's environment variables, as the operating system holds them (on Windows not a C
// runtime's copy, so that a host built with another runtime is seen the same). Values are UTF-8:
// on Windows they are read as UTF-16 and converted, so that no code page stands between a name
// the user gave and the file it names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zanvo::platform {

// The variable does not exist; the value is no valid text (on Windows, broken UTF-16).
inline constexpr std::int64_t no_variable = -1;
inline constexpr std::int64_t not_text = -2;

// The length in bytes of the variable's value, no_variable or not_text. As much of the value as
// fits is copied into buffer (size > 0), always terminated: a caller that takes a value only
// when its length is below size has it whole. The length of a value that does not fit may be
// given as any number not below size.
std::int64_t environment_text(const char *name, char *buffer, std::size_t size);

// Sets the variable to value, or removes it when value is null; false when the system refused.
// For tests: the library itself never changes the environment.
bool set_environment_text(const char *name, const char *value);

} // namespace zanvo::platform
