// What differs between operating systems, behind one small interface: the clock and the random
// source here, the datagram sockets in platform/sockets.h. Each has a POSIX and a Windows
// implementation.
#pragma once

#include <cstdint>

namespace zanvo::platform {

// Milliseconds elapsed since the library module was loaded (on Windows: since the process
// started), from a clock that never goes back, never stops and counts wall time (not processor
// time).
std::int64_t elapsed_ms();

// Test seam: every later elapsed_ms reading is ms further on (a clock a test drives past 2^31
// milliseconds). The library itself never calls it.
void advance_elapsed_ms(std::int64_t ms);

// Nanoseconds of the system's monotonic clock (CLOCK_MONOTONIC; QueryPerformanceCounter on
// Windows), from an origin of its own: for telling how old something is.
std::int64_t monotonic_ns();

// Registers, once per process, calls around every fork of it: before, in the forking thread, then
// in_parent in the parent and in_child in the child. Windows has no fork: nothing is registered.
void on_fork(void (*before)(), void (*in_parent)(), void (*in_child)());

// Gives the processor to another thread for a moment.
void yield_thread();

// 32 bits from the system's random source; where that fails, a mix of a fine clock, the process
// id and an address, which still differs from one process start to the next.
std::uint32_t random_u32();

// The fallback's mixer: every bit of both inputs reaches every bit of the result.
inline std::uint32_t mix_seed(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b * 0x9E3779B97F4A7C15u);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

} // namespace zanvo::platform
