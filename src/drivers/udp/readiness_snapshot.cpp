#include "drivers/udp/readiness_snapshot.h"

namespace zanvo {

namespace {

using namespace platform;

// A datagram that has waited longer than this is always found; the clock's resolution is taken
// off it, and a margin for the clock's own lag.
constexpr std::int64_t trust_us = 4500;

struct snapshot_state {
    readiness_set *set = nullptr; // changed only by init and exit
    std::int64_t trusted_for_us = 0;
    // Held by whoever changes the set or writes a snapshot.
    std::atomic<bool> busy{false};
    // The sequence lock: odd while a snapshot is written; even, the number of the last one.
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> sends_then{0};
    std::atomic<std::int64_t> taken_at{0};
    std::atomic<std::uint32_t> sends{0};
    std::atomic<bool> failed{false}; // the readiness test failed once: no more snapshots
    std::atomic<std::uintptr_t> last_asked{0};
};

snapshot_state snapshot;

void hold_busy() {
    while (snapshot.busy.exchange(true, std::memory_order_acquire)) {
    }
}

void release_busy() {
    snapshot.busy.store(false, std::memory_order_release);
}

// Takes a new snapshot unless another thread is taking one; false when none was taken.
bool take_snapshot() {
    if (snapshot.busy.exchange(true, std::memory_order_acquire))
        return false;
    std::uint32_t sends = snapshot.sends.load(std::memory_order_acquire);
    std::int64_t now = readiness_clock_us();
    readiness_watch *const *ready = nullptr;
    std::int32_t count = readiness_poll(snapshot.set, &ready);
    if (count < 0) {
        snapshot.failed.store(true, std::memory_order_relaxed);
        release_busy();
        return false;
    }
    std::uint32_t number = snapshot.sequence.load(std::memory_order_relaxed) + 2;
    snapshot.sequence.store(number - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::int32_t i = 0; i < count; ++i) {
        auto *entry = static_cast<readiness_entry *>(ready[i]->owner);
        entry->seen_ready.store(number, std::memory_order_relaxed);
    }
    snapshot.sends_then.store(sends, std::memory_order_relaxed);
    snapshot.taken_at.store(now, std::memory_order_relaxed);
    snapshot.sequence.store(number, std::memory_order_release);
    release_busy();
    return true;
}

enum class answer { empty, ask_system, stale };

// Reads the last snapshot for the entry as one consistent whole.
answer read_snapshot(readiness_entry *entry) {
    std::uint32_t number = snapshot.sequence.load(std::memory_order_acquire);
    if (number & 1)
        return answer::ask_system;
    bool seen_ready = entry->seen_ready.load(std::memory_order_relaxed) == number;
    bool no_sends = snapshot.sends_then.load(std::memory_order_relaxed) ==
                    snapshot.sends.load(std::memory_order_relaxed);
    std::int64_t taken_at = snapshot.taken_at.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (snapshot.sequence.load(std::memory_order_relaxed) != number)
        return answer::ask_system;
    if (!no_sends || readiness_clock_us() - taken_at >= snapshot.trusted_for_us)
        return answer::stale;
    return seen_ready ? answer::ask_system : answer::empty;
}

} // namespace

void snapshot_open() {
    snapshot.set = readiness_open();
    snapshot.trusted_for_us = trust_us - readiness_clock_resolution_us();
    snapshot.failed.store(snapshot.trusted_for_us <= 0, std::memory_order_relaxed);
    snapshot.last_asked.store(0, std::memory_order_relaxed);
}

void snapshot_close() {
    if (snapshot.set)
        readiness_close(snapshot.set);
    snapshot.set = nullptr;
}

bool snapshot_watch(readiness_entry *entry, socket_handle socket) {
    entry->watch.socket = socket;
    entry->watch.owner = entry;
    entry->watched = false;
    if (!snapshot.set)
        return true;
    hold_busy();
    watch_result result = readiness_add(snapshot.set, &entry->watch);
    entry->watched = result == watch_result::added;
    // Seen ready by the current snapshot, which did not watch it: it asks the system until the
    // next snapshot.
    entry->seen_ready.store(snapshot.sequence.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    release_busy();
    return result != watch_result::no_memory;
}

void snapshot_unwatch(readiness_entry *entry) {
    if (!entry->watched)
        return;
    hold_busy();
    readiness_remove(snapshot.set, &entry->watch);
    release_busy();
    entry->watched = false;
}

void snapshot_note_send() {
    snapshot.sends.fetch_add(1, std::memory_order_release);
}

bool snapshot_says_empty(readiness_entry *entry) {
    if (!entry->watched)
        return false;
    auto self = reinterpret_cast<std::uintptr_t>(entry);
    if (snapshot.last_asked.load(std::memory_order_relaxed) == self)
        return false;
    snapshot.last_asked.store(self, std::memory_order_relaxed);
    if (snapshot.failed.load(std::memory_order_relaxed))
        return false;
    answer first = read_snapshot(entry);
    if (first != answer::stale)
        return first == answer::empty;
    // Taken now, so whatever the entry's socket holds is seen.
    return take_snapshot() && read_snapshot(entry) == answer::empty;
}

bool snapshot_in_use() {
    return snapshot.set != nullptr && !snapshot.failed.load(std::memory_order_relaxed);
}

} // namespace zanvo
