// Counting the process's open descriptors, for tests that check nothing stays open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace zanvo::test {

// Open descriptors of the process, or -1 where they are not counted: without /proc, and in the
// cross build run under Wine, whose /proc/self/fd lists Wine's own descriptors, which come and go.
inline std::int64_t open_descriptors() {
#ifdef ZANVO_NO_DESCRIPTOR_COUNT
    return -1;
#else
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error)
        return -1;
    std::int64_t count = 0;
    for ([[maybe_unused]] const auto &entry : entries)
        ++count;
    return count;
#endif
}

} // namespace zanvo::test
