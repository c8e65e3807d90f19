// When a receive or query on a UDP channel may answer "nothing waiting" without asking the system.
// The driver spares a system call per idle channel by trusting an earlier test of the channel's
// socket: a snapshot of its readiness set (readiness_snapshot.h), which watches a one-port
// listener's shared socket (shared_socket.h) as one socket for all its channels. Such a test
// stands, for a channel, only while all of these hold:
//
// 1. It began less than 4.5 ms ago by the system's monotonic clock; an age below zero (a clock
//    that stepped back) counts as too old. So a datagram that has waited 5 ms is always found.
// 2. This copy of the library, in this process, has sent nothing to the channel's port since it
//    began. So what the library sends is found by the next receive on its target; sends of other
//    processes, or of another copy of the library in this one, are found within 5 ms.
// 3. The calling thread's previous receive or query on a UDP channel was not one on this channel
//    that found nothing. So a thread that polls one channel in a loop sees each datagram by its
//    next try, whatever other threads ask.
// 4. It covered the channel and found nothing for it: the socket was watched and not reported
//    ready, or the system, asked since, found nothing there; a receive that takes a datagram (or
//    drops one too long) counts the channel as ready again, as more may wait behind it. On a
//    shared socket, a read since counts as that asking when it stopped short of its bound, and
//    nothing is queued for the channel.
//
// A child process after fork never tests or changes the parent's readiness set: its first use of
// the set makes one of its own, and the channels it inherited are watched again there.
//
// Rules 1 to 3 are judge_earlier_test below; rule 4 is each test's own.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>

namespace zanvo {

// Rule 1: under 5 ms, with room for a datagram that arrives just after a test began.
inline constexpr std::int64_t test_stands_ns = 4500000;

enum class verdict { stands, ask_system, too_old };

// What a kernel timer (platform/expiry.h), armed to expire test_stands_ns after a moment before
// the test began, tells of rule 1 without a clock read: unexpired, it holds; expired, the test may
// be too old. unknown: no such timer, the clock is read.
enum class timer_says { unknown, unexpired, expired };

// Rules 1 to 3 for the channel (any address that stands for it while it is open) and a test that
// began at began_ns on the monotonic clock; sent_since: rule 2's mark for the channel's port.
// too_old: only rule 1 failed, so that a newer test could stand.
inline verdict judge_earlier_test(const void *channel, std::int64_t began_ns, bool sent_since,
                                  timer_says timer = timer_says::unknown);

// Every receive and query of the driver reports its outcome here, for rule 3.
inline void note_answer(const void *channel, bool found);

// The channel of this thread's previous receive or query if that found nothing, else null. Only
// compared, never followed: a closed channel's address that comes back for a new channel costs
// that channel one system call.
inline constinit thread_local const void *came_back_empty = nullptr;

// Inline, as every idle receive asks them.
inline verdict judge_earlier_test(const void *channel, std::int64_t began_ns, bool sent_since,
                                  timer_says timer) {
    if (sent_since || came_back_empty == channel)
        return verdict::ask_system;
    if (timer != timer_says::unknown)
        return timer == timer_says::unexpired ? verdict::stands : verdict::too_old;
    // In unsigned arithmetic, so that a negative age is as old as can be.
    std::uint64_t age =
        static_cast<std::uint64_t>(platform::monotonic_ns()) - static_cast<std::uint64_t>(began_ns);
    return age < static_cast<std::uint64_t>(test_stands_ns) ? verdict::stands : verdict::too_old;
}

inline void note_answer(const void *channel, bool found) {
    came_back_empty = found ? nullptr : channel;
}

// Where a test may run another party's step in the lock-free code, to drive the interleaving that
// an order there is for (readiness_snapshot.h); null outside tests.
enum class pause_point { marks_cleared, number_loaded, batch_taken, socket_judged };
inline void (*ordering_pause)(pause_point) = nullptr;

inline void pause_at(pause_point point) {
    if (ordering_pause) [[unlikely]]
        ordering_pause(point);
}

} // namespace zanvo
