#include "drivers/udp/readiness_snapshot.h"

#include "core/heap/memory.h"

#include <thread>

namespace zanvo {

namespace {

using namespace platform;

// A datagram that has waited longer than 5 ms is always found: a snapshot is trusted for less.
constexpr std::int64_t trust_us = 4500;
constexpr std::size_t port_count = 65536;
constexpr std::size_t port_words = port_count / 64;
constexpr std::int64_t long_ago = INT64_MIN / 2;

struct snapshot_state {
    readiness_set *set = nullptr; // changed only by init and exit
    // One bit per port, set by each send of the driver to that port and cleared by the next
    // snapshot before it tests the sockets: a set bit makes the current snapshot untrusted for
    // the channel bound to the port. 8 KB, so that a tick over thousands of channels finds it in
    // the nearest cache.
    std::atomic<std::uint64_t> *sent_to = nullptr;
    std::int64_t trusted_for = 0; // in ticks of the readiness clock
    // Held by whoever changes the set or writes a snapshot.
    std::atomic<bool> busy{false};
    // The sequence lock: odd while a snapshot is taken; even, the number of the last one.
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> taken_at{long_ago};
    // No snapshot is taken before this time: one that took long (thousands of sockets ready) is
    // followed by a pause three times as long, so that snapshots never take most of the time, and
    // one that found most sockets ready (a busy tick, where it spares few system calls) by a pause
    // twenty times as long.
    std::atomic<std::int64_t> next_allowed{long_ago};
    std::int32_t watched = 0;              // sockets in the set; changed under busy
    std::atomic<std::int32_t> channels{0}; // channels open on the driver
    std::atomic<bool> failed{false};       // the readiness test failed once: no more snapshots
    std::atomic<std::uintptr_t> last_asked{0};
};

snapshot_state snapshot;

// Held only for one readiness test or one change of the set; a waiter yields, so that a holder
// that lost its processor gets it back.
void hold_busy() {
    while (snapshot.busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

void release_busy() {
    snapshot.busy.store(false, std::memory_order_release);
}

// Clears the marks of the sends made before this snapshot. A send's mark is set after its
// datagram is with the system: a mark cleared here (the exchange reads it) was set by a send whose
// datagram the test that follows sees; one set after the clear stays. The release half orders the
// odd number before the clear, so that a reader that sees a cleared mark sees the number changed.
void clear_sends() {
    for (std::size_t i = 0; i < port_words; ++i) {
        if (snapshot.sent_to[i].load(std::memory_order_relaxed) != 0)
            snapshot.sent_to[i].exchange(0, std::memory_order_acq_rel);
    }
}

bool sent_since_snapshot(std::uint16_t port) {
    std::uint64_t word = snapshot.sent_to[port / 64].load(std::memory_order_acquire);
    return (word >> (port % 64)) & 1;
}

// Takes a new snapshot unless another thread is taking one; false when none was taken. The
// number is odd while the sends' marks are cleared and the sockets tested.
bool take_snapshot() {
    if (snapshot.busy.exchange(true, std::memory_order_acquire))
        return false;
    std::uint32_t number = snapshot.sequence.load(std::memory_order_relaxed) + 2;
    snapshot.sequence.store(number - 1, std::memory_order_seq_cst);
    clear_sends();
    std::int64_t now = readiness_clock();
    readiness_watch *const *ready = nullptr;
    std::int32_t count = readiness_poll(snapshot.set, &ready);
    bool failed = count < 0;
    if (failed) {
        snapshot.failed.store(true, std::memory_order_relaxed);
        count = 0;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto *entry = static_cast<readiness_entry *>(ready[i]->owner);
        entry->seen_ready.store(number, std::memory_order_release);
    }
    snapshot.taken_at.store(failed ? long_ago : now,
                            std::memory_order_relaxed); // failed: never trusted
    snapshot.sequence.store(number, std::memory_order_release);
    std::int64_t finished = readiness_clock();
    std::int64_t pause = (count * 2 > snapshot.watched ? 20 : 3) * (finished - now);
    snapshot.next_allowed.store(finished + pause, std::memory_order_relaxed);
    release_busy();
    return !failed;
}

enum class answer { empty, ask_system, stale };

// Reads the last snapshot for the entry as one consistent whole (a sequence lock without fences:
// the writer turns the number odd before its release stores, so a read that sees any of them
// sees the number changed): empty only for a channel that a trusted snapshot watched and saw
// empty, and that was not sent to since.
answer read_snapshot(readiness_entry *entry) {
    std::uint32_t number = snapshot.sequence.load(std::memory_order_acquire);
    if (number & 1)
        return answer::ask_system;
    bool maybe_waiting = entry->seen_ready.load(std::memory_order_acquire) == number ||
                         sent_since_snapshot(entry->port);
    std::int64_t taken_at = snapshot.taken_at.load(std::memory_order_acquire);
    if (snapshot.sequence.load(std::memory_order_relaxed) != number)
        return answer::ask_system;
    if (readiness_clock() - taken_at >= snapshot.trusted_for)
        return answer::stale;
    return maybe_waiting ? answer::ask_system : answer::empty;
}

// Adds the channel's socket to the set once the driver has channels enough. The snapshot current
// then did not watch it, so it is trusted no more: the next receive on any watched channel takes
// one that does. (Left trusted, it would make the new channel ask the system for up to its whole
// life, as every conn of a server's first ticks after a burst of accepts would.) Only the channel's
// own thread reads its entry, and it does so after this.
void watch_when_many(readiness_entry *entry) {
    if (!snapshot.set || entry->refused ||
        snapshot.channels.load(std::memory_order_relaxed) < snapshot_channels_least)
        return;
    hold_busy();
    watch_result result = readiness_add(snapshot.set, &entry->watch);
    entry->watched = result == watch_result::added;
    entry->refused = result == watch_result::refused;
    if (entry->watched) {
        ++snapshot.watched;
        std::uint32_t number = snapshot.sequence.load(std::memory_order_relaxed);
        entry->seen_ready.store(number + 1, std::memory_order_relaxed); // odd: no snapshot's
        snapshot.taken_at.store(long_ago, std::memory_order_relaxed);
    }
    release_busy();
}

} // namespace

void snapshot_open() {
    snapshot.trusted_for = readiness_clock_ticks(trust_us);
    snapshot.taken_at.store(long_ago, std::memory_order_relaxed);
    snapshot.next_allowed.store(long_ago, std::memory_order_relaxed);
    snapshot.failed.store(false, std::memory_order_relaxed);
    snapshot.last_asked.store(0, std::memory_order_relaxed);
    snapshot.watched = 0;
    snapshot.channels.store(0, std::memory_order_relaxed);
    if (snapshot.trusted_for <= 0)
        return;
    snapshot.sent_to = mem_new_array<std::atomic<std::uint64_t>>(port_words);
    snapshot.set = snapshot.sent_to ? readiness_open() : nullptr;
    if (!snapshot.set) {
        mem_free(snapshot.sent_to);
        snapshot.sent_to = nullptr;
    }
}

void snapshot_close() {
    if (snapshot.set)
        readiness_close(snapshot.set);
    mem_free(snapshot.sent_to);
    snapshot.set = nullptr;
    snapshot.sent_to = nullptr;
}

void snapshot_add_channel(readiness_entry *entry, socket_handle socket, std::uint16_t port) {
    entry->watch.socket = socket;
    entry->watch.owner = entry;
    entry->port = port;
    entry->watched = false;
    entry->refused = false;
    snapshot.channels.fetch_add(1, std::memory_order_relaxed);
}

void snapshot_remove_channel(readiness_entry *entry) {
    snapshot.channels.fetch_sub(1, std::memory_order_relaxed);
    if (!entry->watched)
        return;
    hold_busy();
    readiness_remove(snapshot.set, &entry->watch);
    --snapshot.watched;
    release_busy();
    entry->watched = false;
}

// The datagram is with the system now. The mark lasts until a snapshot that clears it, which
// then tests the sockets after the datagram came.
void snapshot_note_send(std::uint16_t port) {
    if (!snapshot.sent_to)
        return;
    // Always the read-modify-write, never a load that finds the mark already set: that load
    // could see a mark that a snapshot is clearing, whose test then missed this datagram.
    snapshot.sent_to[port / 64].fetch_or(std::uint64_t{1} << (port % 64),
                                         std::memory_order_release);
}

bool snapshot_says_empty(readiness_entry *entry) {
    if (!entry->watched) {
        watch_when_many(entry);
        return false;
    }
    auto self = reinterpret_cast<std::uintptr_t>(entry);
    if (snapshot.last_asked.load(std::memory_order_relaxed) == self)
        return false;
    snapshot.last_asked.store(self, std::memory_order_relaxed);
    if (snapshot.failed.load(std::memory_order_relaxed))
        return false;
    answer first = read_snapshot(entry);
    if (first != answer::stale)
        return first == answer::empty;
    // Asking the system is always right; a new snapshot is only quicker for the channels after.
    if (readiness_clock() < snapshot.next_allowed.load(std::memory_order_relaxed))
        return false;
    return take_snapshot() && read_snapshot(entry) == answer::empty;
}

bool snapshot_in_use() {
    return snapshot.set != nullptr && !snapshot.failed.load(std::memory_order_relaxed);
}

} // namespace zanvo
