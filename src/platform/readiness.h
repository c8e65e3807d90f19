// Readiness of many datagram sockets at once: a set of watched sockets asked in one call which of
// them may have a datagram waiting, instead of one system call per socket. Linux uses epoll,
// Windows WSAPoll. Calls on one set must not overlap; the caller serialises them.
#pragma once

#include "platform/sockets.h"

#include <cstdint>

namespace zanvo::platform {

struct readiness_set;

// One watched socket. The caller owns it and keeps it in place while it is watched; owner is the
// caller's own, handed back by readiness_poll, and place is the set's bookkeeping.
struct readiness_watch {
    socket_handle socket;
    void *owner;
    std::int32_t place;
};

// A new empty set; null when the system gives none (the caller then asks each socket itself). It
// is not handed to programs that the process starts.
readiness_set *readiness_open();
// Closes the set; in the process that opened it, every watch must have been removed.
void readiness_close(readiness_set *set);

// False in a process other than the one that opened the set: a child after fork, which shares
// the parent's kernel object. There nothing but readiness_close may be called on it: a change
// would change the parent's set, and a test would hand back the parent's watches.
bool readiness_owned(const readiness_set *set);

enum class watch_result { added, no_memory, refused };
// Watches the socket of watch. no_memory: nothing changed, the heap gave no room; refused: the
// system would not watch this socket.
watch_result readiness_add(readiness_set *set, readiness_watch *watch);
void readiness_remove(readiness_set *set, readiness_watch *watch);

// Zero-timeout test of every watched socket. Stores in *ready the watches of the sockets that
// may have a datagram waiting (or an error to report) and gives their count, every such socket
// included; -1 when the test failed. The array lives until the next call on the set.
std::int32_t readiness_poll(readiness_set *set, readiness_watch *const **ready);

} // namespace zanvo::platform
