// The lock and time hooks: every lock of the library and every time reading goes through them.
//
// The locks, in the one order in which they nest. A thread that holds one takes only locks below
// it in this list, never one above it and never one it holds already (none is re-entrant):
//
//   1. conn_lock (conns/conns.cpp), the list of conns. Conn open and close run the driver's
//      openconn and closeconn slots under it, which open and close channels; poll_listen holds
//      it while it finds or adds a peer, opens the peer's channel and sends the reply on it,
//      since the conn made for that peer may close the channel meanwhile.
//   2. channel_lock (channels/channels.cpp), the list of open channels. Channel open runs the
//      driver's openchannel (or open_peer_channel) slot under it; channel close only unlinks
//      the record under it.
//   3. loopback_lock (drivers/local_host/local_host.cpp), the Local Host ports and their queues.
//   4. The UDP driver's list of one-port sockets whose listener closed
//      (drivers/udp/shared_socket.cpp): a channel open that takes such a socket over, and every
//      leave of a one-port socket, hold it around that socket's lock.
//   5. Each one-port socket's (drivers/udp/shared_socket.cpp): its table of peers, their queues
//      and the claim of its read, whose system call is made without the lock.
//   6. The UDP readiness set's (drivers/udp/readiness_snapshot.cpp), innermost.
//
// What a holder may do: bounded work only, since the default lock spins. It never waits for
// another thread, never calls the host (the connect wait's callback runs outside every lock),
// allocates only through heap/memory.h, and makes no system call beyond what the lock guards:
// under 1 and 2 the opens, closes and sends of the slots they run, under 6 the readiness calls
// of the set (its test and the arming of its expiry timer, and the watch or end of a watch of
// one socket). Under 3 to 5 none is
// made beyond a reading of the monotonic clock. The UDP driver's lock-free parts state their
// orders once, in drivers/udp/readiness_snapshot.h.
#pragma once

#include <atomic>
#include <cstdint>

namespace zanvo {

using lock_handle = void *;

struct lock_hook_set {
    void (*create_lock)(lock_handle *handle); // makes a free lock; stores null when out of memory
    void (*destroy_lock)(lock_handle handle);
    void (*lock)(lock_handle handle);
    void (*unlock)(lock_handle handle);
};

extern lock_hook_set lock_hooks;
extern std::int32_t (*time_hook)();

// Installs all four default lock hooks together (a spin lock on one heap word). A fork of the
// process waits until it can hold every default lock, so that the child starts with all free.
void install_default_lock_hooks();
// Registers, once, the calls around a fork that free the default locks in the child and count
// the forks; install_default_lock_hooks does it.
void watch_forks();
// The forks between the process that loaded the library and this one (0 in that one): a claim
// made by a thread of an older generation was made by a thread the child does not have.
std::uint32_t fork_generation();
// Milliseconds since the module was loaded, as the low 32 bits of the count.
std::int32_t default_time_hook();

// Makes a lock through the hooks; false (and a null handle) when it could not be made.
bool make_lock(lock_handle *handle);
// Destroys a lock made by make_lock, if there is one, and clears the handle.
void drop_lock(lock_handle *handle);

// The default lock: a spin lock on one word, 0 free and 1 held. It spins without sleeping or
// yielding, since the library holds its locks only around short list and queue updates.
inline void spin_acquire(lock_handle handle) {
    std::atomic_ref<std::uint32_t> word(*static_cast<std::uint32_t *>(handle));
    for (;;) {
        std::uint32_t expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return;
        while (word.load(std::memory_order_relaxed) != 0) {
        }
    }
}

inline void spin_release(lock_handle handle) {
    std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t *>(handle))
        .store(0, std::memory_order_release);
}

void default_lock(lock_handle handle);
void default_unlock(lock_handle handle);

// Take and release through the hooks. The default hooks are recognised and inlined: the
// datagram path takes a lock on every send and receive.
inline void take_lock(lock_handle handle) {
    if (lock_hooks.lock == default_lock)
        spin_acquire(handle);
    else
        lock_hooks.lock(handle);
}

inline void release_lock(lock_handle handle) {
    if (lock_hooks.unlock == default_unlock)
        spin_release(handle);
    else
        lock_hooks.unlock(handle);
}

// Holds a lock for the life of the scope.
class lock_guard {
  public:
    explicit lock_guard(lock_handle handle) : handle_(handle) { take_lock(handle_); }
    ~lock_guard() { release_lock(handle_); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;

  private:
    lock_handle handle_;
};

} // namespace zanvo
