#include "drivers/udp/readiness_snapshot.h"

#include "base/hooks.h"
#include "drivers/udp/receive_rules.h"
#include "platform/expiry.h"
#include "platform/platform.h"

namespace zanvo {

namespace {

using namespace platform;

// Older than any test: a snapshot dated so never stands.
constexpr std::int64_t never = INT64_MIN / 2;

struct snapshot_state {
    // Changed by init and exit, and under the lock.
    readiness_set *set = nullptr;
    lock_handle lock = nullptr;
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> taken_at{never};
    // Armed by each snapshot before it tests, unless an earlier arming expires sooner: while it
    // has not expired the snapshot is young, with no clock read (receive_rules.h).
    expiry_timer timer;
    std::atomic<std::uint64_t> timer_mark{no_expiry_mark};
    std::atomic<std::int32_t> channels{0}; // open on the driver
};

snapshot_state snapshot;

// One bit per port, set by every send of the driver to that port once its datagram is with the
// system (always the read-modify-write: a load that found the bit set could see a bit that a
// snapshot is clearing, whose test then missed this datagram), and cleared by each snapshot
// before it tests. 8 KB, so that a tick over thousands of channels finds it in the nearest cache.
std::atomic<std::uint64_t> sends[65536 / 64];

std::uint64_t bit(std::uint16_t port) {
    return std::uint64_t{1} << (port % 64);
}

// A child after fork has the parent's set: it is closed here (the child's descriptor only) and
// replaced by one of the child's own, whose generation leaves every inherited channel unwatched
// until its next receive. Under the lock.
void adopt_set_if_inherited() {
    if (!snapshot.set || readiness_owned(snapshot.set))
        return;
    readiness_close(snapshot.set);
    snapshot.set = readiness_open();
    snapshot.generation.fetch_add(1, std::memory_order_relaxed);
    snapshot.taken_at.store(never, std::memory_order_relaxed);
}

// Keeps an answer's odd bit (order 3 of readiness_snapshot.h).
void mark(readiness_entry *entry, std::uint32_t number) {
    std::uint32_t seen = entry->seen_ready.load(std::memory_order_relaxed);
    while (!entry->seen_ready.compare_exchange_weak(
        seen, number | (seen & 1), std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// Under the lock, with the sequence odd: clears the sends' marks, tests the sockets, marks the
// ready ones with the coming number and dates the snapshot.
bool test_sockets(std::uint32_t number) {
    adopt_set_if_inherited();
    if (!snapshot.set)
        return false;
    // The exchange's release half orders the odd number before the clear, so that a reader who
    // sees a cleared word sees that store too.
    for (std::atomic<std::uint64_t> &word : sends) {
        if (word.load(std::memory_order_relaxed) != 0)
            word.exchange(0, std::memory_order_acq_rel);
    }
    pause_at(pause_point::marks_cleared);
    std::uint64_t timer_mark = expiry_arm(&snapshot.timer, test_stands_ns);
    std::int64_t now = monotonic_ns();
    readiness_watch *const *ready = nullptr;
    std::int32_t count = readiness_poll(snapshot.set, &ready);
    if (count < 0)
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        mark(static_cast<readiness_entry *>(ready[i]->owner), number);
    snapshot.timer_mark.store(timer_mark, std::memory_order_relaxed);
    snapshot.taken_at.store(now, std::memory_order_release);
    return true;
}

// Takes a new snapshot unless another thread is taking one; false when none was taken. The
// number is published inside the lock, so that a socket that joins the set afterwards is dated
// by it (and not by the one before, which did not test it). A test that fails leaves it odd: no
// snapshot is taken again, and every receive asks the system.
bool take_snapshot() {
    std::uint32_t number = snapshot.sequence.load(std::memory_order_relaxed);
    if ((number & 1) != 0 ||
        !snapshot.sequence.compare_exchange_strong(number, number + 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
        return false;
    lock_guard hold(snapshot.lock);
    bool taken = test_sockets(number + 2);
    snapshot.sequence.store(taken ? number + 2 : number + 1, std::memory_order_release);
    return taken;
}

// Order 2 of readiness_snapshot.h. sent: rule 2's mark, which a new snapshot clears.
verdict read_snapshot(readiness_entry *entry, const void *asker, bool *sent) {
    std::uint32_t number = snapshot.sequence.load(std::memory_order_acquire);
    if ((number & 1) != 0)
        return verdict::ask_system;
    pause_at(pause_point::number_loaded);
    std::uint32_t seen = entry->seen_ready.load(std::memory_order_acquire);
    *sent = (sends[entry->port / 64].load(std::memory_order_acquire) & bit(entry->port)) != 0;
    std::int64_t taken_at = snapshot.taken_at.load(std::memory_order_acquire);
    std::uint64_t timer_mark = snapshot.timer_mark.load(std::memory_order_acquire);
    if (seen == number || (seen & 1) != 0 ||
        snapshot.sequence.load(std::memory_order_relaxed) != number)
        return verdict::ask_system;
    timer_says timer = timer_mark == no_expiry_mark                    ? timer_says::unknown
                       : expiry_unexpired(&snapshot.timer, timer_mark) ? timer_says::unexpired
                                                                       : timer_says::expired;
    return judge_earlier_test(asker, taken_at, *sent, timer);
}

bool watched(const readiness_entry *entry) {
    return entry->watched_in.load(std::memory_order_acquire) ==
           snapshot.generation.load(std::memory_order_relaxed);
}

// Adds a socket not watched to the set.
void watch(readiness_entry *entry) {
    if (entry->refused || !snapshot.lock ||
        (!entry->always &&
         snapshot.channels.load(std::memory_order_relaxed) < snapshot_channels_least))
        return;
    lock_guard hold(snapshot.lock);
    adopt_set_if_inherited();
    if (!snapshot.set || watched(entry)) // a shared socket's other channel watched it first
        return;
    watch_result result = readiness_add(snapshot.set, &entry->watch);
    entry->refused = result == watch_result::refused;
    if (result == watch_result::added) {
        // While a snapshot is being taken (an odd number) the one before it: the one coming
        // tests the socket, as it tests under this lock.
        entry->seen_ready.store(snapshot.sequence.load(std::memory_order_relaxed) & ~1u,
                                std::memory_order_relaxed);
        entry->watched_in.store(snapshot.generation.load(std::memory_order_relaxed),
                                std::memory_order_release);
    }
}

} // namespace

void snapshot_open() {
    snapshot.sequence.store(0, std::memory_order_relaxed);
    snapshot.generation.fetch_add(1, std::memory_order_relaxed);
    snapshot.taken_at.store(never, std::memory_order_relaxed);
    snapshot.timer_mark.store(no_expiry_mark, std::memory_order_relaxed);
    snapshot.channels.store(0, std::memory_order_relaxed);
    if (!make_lock(&snapshot.lock))
        return;
    snapshot.set = readiness_open();
    if (!snapshot.set)
        drop_lock(&snapshot.lock);
    else
        expiry_open(&snapshot.timer); // without it receives read the clock
}

void snapshot_close() {
    expiry_close(&snapshot.timer);
    if (snapshot.set)
        readiness_close(snapshot.set);
    snapshot.set = nullptr;
    drop_lock(&snapshot.lock);
}

void snapshot_add_channel(readiness_entry *entry, socket_handle socket, std::uint16_t port,
                          bool always) {
    entry->watch = readiness_watch{socket, entry, 0};
    entry->port = port;
    entry->watched_in.store(0, std::memory_order_relaxed);
    entry->always = always;
    entry->refused = false;
    snapshot.channels.fetch_add(1, std::memory_order_relaxed);
}

// In a child after fork, a socket watched in the parent's set is not taken out of it: that would
// take it out of the parent's.
void snapshot_remove_channel(readiness_entry *entry) {
    snapshot.channels.fetch_sub(1, std::memory_order_relaxed);
    if (!watched(entry))
        return;
    lock_guard hold(snapshot.lock);
    if (watched(entry) && readiness_owned(snapshot.set))
        readiness_remove(snapshot.set, &entry->watch);
    entry->watched_in.store(0, std::memory_order_relaxed);
}

void snapshot_note_send(std::uint16_t port) {
    sends[port / 64].fetch_or(bit(port), std::memory_order_release);
}

// A new snapshot for a send's mark clears every mark: the next receives of every channel are
// answered again, at the cost of one snapshot and not of a system call each.
bool snapshot_quiet(readiness_entry *entry, const void *asker, bool renew) {
    if (!watched(entry)) {
        if (renew)
            watch(entry);
        return false;
    }
    bool sent = false;
    verdict first = read_snapshot(entry, asker, &sent);
    if (renew && (first == verdict::too_old || (first == verdict::ask_system && sent)) &&
        take_snapshot()) {
        // In a child after fork that snapshot was the first of a set of its own, which does not
        // watch the entry yet.
        if (!watched(entry))
            return false;
        first = read_snapshot(entry, asker, &sent);
    }
    return first == verdict::stands;
}

std::uint32_t snapshot_begin_answer(readiness_entry *entry) {
    return entry->seen_ready.fetch_or(1, std::memory_order_acq_rel) | 1;
}

// The mark under the number current then: that number where something was found, else the one
// before it (even, and older than any snapshot to come). While a snapshot is being taken (its
// own test decides), or where a snapshot changed the mark since the begin, the mark is left
// without the answer's bit.
void snapshot_end_answer(readiness_entry *entry, std::uint32_t begun, bool found) {
    std::uint32_t number = snapshot.sequence.load(std::memory_order_acquire);
    if ((number & 1) != 0 || !entry->seen_ready.compare_exchange_strong(
                                 begun, found ? number : number - 2, std::memory_order_release,
                                 std::memory_order_relaxed))
        entry->seen_ready.fetch_and(~1u, std::memory_order_release);
}

bool snapshot_in_use() {
    return snapshot.set != nullptr && (snapshot.sequence.load(std::memory_order_relaxed) & 1) == 0;
}

} // namespace zanvo
