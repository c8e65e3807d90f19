#include "platform/expiry.h"

#include <linux/aio_abi.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace zanvo::platform {

std::atomic<std::uint32_t> expiry_generation{1};

namespace {

// The header of the AIO completion ring, which the system maps into the process at the
// context's address: id, entries, head, tail, magic (0xa10a10a1), ... The system writes an
// event and then the tail; the process moves the head past the events it has taken.
constexpr std::size_t ring_head = 2, ring_tail = expiry_ring_tail, ring_magic = 4;
constexpr std::uint32_t ring_magic_value = 0xa10a10a1;
constexpr std::uint16_t poll_command = 5; // IOCB_CMD_POLL, Linux 4.18

// Whether count_fork_in_child is registered; open is serialised by its caller.
constexpr int fork_count_unasked = 0, fork_count_registered = 1, fork_count_refused = 2;
std::atomic<int> fork_counting{fork_count_unasked};

// So that a mark of the parent's never matches in the child.
void count_fork_in_child() {
    expiry_generation.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t load_word(std::uint32_t *ring, std::size_t index) {
    return std::atomic_ref<std::uint32_t>(ring[index]).load(std::memory_order_acquire);
}

std::uint64_t mark_of(std::uint32_t tail) {
    return std::uint64_t{expiry_generation.load(std::memory_order_relaxed)} << 32 | tail;
}

} // namespace

bool expiry_open(expiry_timer *timer) {
    // Registered once per process. Not a function-local static: its guard would need the C++
    // runtime, which a C host linking the static library does not link.
    if (fork_counting.load(std::memory_order_acquire) == fork_count_unasked)
        fork_counting.store(pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0
                                ? fork_count_registered
                                : fork_count_refused,
                            std::memory_order_release);
    if (fork_counting.load(std::memory_order_acquire) != fork_count_registered)
        return false;
    timer->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer->timer < 0)
        return false;
    timer->context = 0;
    timer->refused = false;
    timer->opened_in = expiry_generation.load(std::memory_order_relaxed);
    timer->pending = no_expiry_mark;
    timer->ring.store(nullptr, std::memory_order_relaxed);
    return true;
}

void expiry_close(expiry_timer *timer) {
    if (timer->timer < 0)
        return;
    // A child has no part in its parent's context: the system does not find it there.
    if (timer->context != 0 &&
        timer->opened_in == expiry_generation.load(std::memory_order_relaxed))
        syscall(SYS_io_destroy, timer->context);
    ::close(timer->timer);
    timer->timer = -1;
    timer->context = 0;
    timer->ring.store(nullptr, std::memory_order_relaxed);
    timer->pending = no_expiry_mark;
}

namespace {

// The timer's AIO context and its ring; null when the system gives none (tried once).
std::uint32_t *start_ring(expiry_timer *timer) {
    if (timer->refused)
        return nullptr;
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, 1, &context) != 0) {
        timer->refused = true;
        return nullptr;
    }
    timer->context = context;
    auto *ring = reinterpret_cast<std::uint32_t *>(context);
    if (load_word(ring, ring_magic) != ring_magic_value) {
        syscall(SYS_io_destroy, context);
        timer->context = 0;
        timer->refused = true;
        return nullptr;
    }
    timer->ring.store(ring, std::memory_order_release);
    return ring;
}

} // namespace

std::uint64_t expiry_arm(expiry_timer *timer, std::int64_t ns) {
    if (timer->timer >= 0 &&
        timer->opened_in != expiry_generation.load(std::memory_order_relaxed)) {
        expiry_close(timer); // inherited
        expiry_open(timer);
    }
    if (timer->timer < 0)
        return no_expiry_mark;
    std::uint32_t *ring = timer->ring.load(std::memory_order_relaxed);
    if (!ring && !(ring = start_ring(timer)))
        return no_expiry_mark;
    std::uint32_t tail = load_word(ring, ring_tail);
    if (expiry_unexpired(timer, timer->pending))
        return timer->pending;
    // Expired, or never armed: its event is taken and the timer armed anew, which also clears
    // the expiry that made the timerfd readable.
    std::atomic_ref<std::uint32_t>(ring[ring_head]).store(tail, std::memory_order_release);
    timer->pending = no_expiry_mark;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    iocb poll{};
    poll.aio_lio_opcode = poll_command;
    poll.aio_fildes = static_cast<std::uint32_t>(timer->timer);
    poll.aio_buf = POLLIN;
    iocb *polls[] = {&poll};
    if (timerfd_settime(timer->timer, 0, &when, nullptr) != 0 ||
        syscall(SYS_io_submit, timer->context, 1, polls) != 1)
        return no_expiry_mark;
    timer->pending = mark_of(tail);
    return timer->pending;
}

} // namespace zanvo::platform
