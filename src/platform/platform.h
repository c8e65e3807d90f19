// What differs between operating systems, behind one small interface: the clock here, the
// datagram sockets in platform/sockets.h. Each has a POSIX and a Windows implementation.
#pragma once

#include <cstdint>

namespace zanvo::platform {

// Milliseconds elapsed since the library module was loaded, from a clock that never goes back
// and counts wall time (not processor time).
std::int64_t elapsed_ms();

} // namespace zanvo::platform
