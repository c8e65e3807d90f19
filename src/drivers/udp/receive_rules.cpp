#include "drivers/udp/receive_rules.h"

#include "platform/platform.h"

namespace zanvo {

namespace {
// The channel of this thread's previous receive or query if that found nothing, else null. Only
// compared, never followed: a closed channel's address that comes back for a new channel costs
// that channel one system call.
thread_local const void *came_back_empty = nullptr;
} // namespace

verdict judge_earlier_test(const void *channel, std::int64_t began_ns, bool sent_since,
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

void note_answer(const void *channel, bool found) {
    came_back_empty = found ? nullptr : channel;
}

} // namespace zanvo
