// A kernel timer whose expiry the system writes to memory of the process: telling that less than
// a set time has passed since it was armed costs a load instead of a clock read. Linux: a timerfd
// on the monotonic clock whose readiness an AIO poll reports to the AIO completion ring, written
// from the timer's interrupt; elsewhere there is none, and the caller reads the clock.
//
// A mark names one arming in one process: a child after fork never matches its parent's marks,
// and its first arming makes a timer of its own without touching the parent's.
//
// The AIO context is made by the first arming, not at open: each one holds a share of the host's
// AIO events (fs.aio-max-nr, which every program of the machine draws on), so a process that
// never arms takes none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zanvo::platform {

// Matches no arming.
inline constexpr std::uint64_t no_expiry_mark = 0;

// The caller serialises open, arm and close; expiry_unexpired reads ring alone.
struct expiry_timer {
    int timer = -1;                         // the timerfd
    std::uint64_t context = 0;              // the AIO context, from the first arming
    bool refused = false;                   // the system gave no context
    std::atomic<std::uint32_t *> ring{};    // its completion ring's header
    std::uint32_t opened_in = 0;            // the fork generation it was opened in
    std::uint64_t pending = no_expiry_mark; // the arming its poll waits on, if any
};

// The process's fork generation, counted up in a child after fork; from 1, so that a mark is
// never no_expiry_mark. Each mark holds it in its upper half, the ring's tail in its lower.
extern std::atomic<std::uint32_t> expiry_generation;
inline constexpr std::size_t expiry_ring_tail = 3; // the tail's word in the ring's header

// False where the system gives no such timer; nothing is held then.
bool expiry_open(expiry_timer *timer);
// In a child after fork only the child's descriptor of the parent's timer is closed.
void expiry_close(expiry_timer *timer);

// Unless an arming is pending (which expires sooner), arms the timer to expire in ns from now.
// Gives the pending arming's mark; no_expiry_mark where the system would not arm it.
std::uint64_t expiry_arm(expiry_timer *timer, std::int64_t ns);

// True while the arming of mark has not expired: then less than its ns have passed since it was
// armed. Lock-free, beside expiry_arm; inline, as every idle receive asks it.
inline bool expiry_unexpired(const expiry_timer *timer, std::uint64_t mark) {
    if (mark >> 32 != expiry_generation.load(std::memory_order_relaxed))
        return false;
    std::uint32_t *ring = timer->ring.load(std::memory_order_acquire);
    return ring &&
           std::atomic_ref<std::uint32_t>(ring[expiry_ring_tail]).load(std::memory_order_acquire) ==
               static_cast<std::uint32_t>(mark);
}

} // namespace zanvo::platform
