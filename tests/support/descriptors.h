// Counting the process's open descriptors, for tests that check nothing stays open, and raising
// its limit, for tests that open thousands of sockets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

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

// Raises the soft descriptor limit to the hard one; gives the soft limit then in force, or -1
// where the system keeps no such limit.
inline std::int64_t raise_descriptor_limit() {
#if __has_include(<sys/resource.h>)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(limit.rlim_cur);
#else
    return -1;
#endif
}

} // namespace zanvo::test
