// The UDP driver's readiness snapshot: one test of every watched socket of the driver (one
// readiness_poll) stands in for a system call per idle channel, under the rules of
// receive_rules.h. It marks the sockets that may hold a datagram; a receive on a socket it did not
// mark answers "nothing" while those rules let it stand. A socket joins the set at its first
// receive or query once the driver has snapshot_channels_least channels open (a shared socket,
// shared_socket.h, whatever the count); each stays until it closes.
//
// Threads: channels may be used from different threads, one channel per thread. The set is
// changed and tested under one lock of the lock hooks; the rest is lock-free, in these orders,
// each tested at its pause point (receive_rules.h) in tests/drivers/udp/ordering_test.cpp:
// 1. A send marks its port (a read-modify-write) once its datagram is with the system; a snapshot
//    clears every mark before it tests, so a mark it clears is one of a datagram it sees.
// 2. A snapshot is published as a sequence lock: a receive claims the taking by turning the
//    number odd (no receive waits for another's snapshot), clears the marks, arms the expiry
//    timer and reads the date, tests and marks the ready sockets, then releases the timer's mark,
//    the date and the next even number. A reader loads the number, the socket's mark, the send
//    mark, the date and the timer's mark, then the number again, and asks the system where it is
//    odd or changed.
// 3. An answer of the system sets the odd bit of the socket's mark before its system call (a
//    snapshot keeps the bit), so that receives of other threads on a shared socket ask the
//    system too until it ends; its end changes the mark from what the begin left, so that a
//    snapshot that marked the socket in between stands. A shared socket's read ends after it
//    has queued what it took, and a receive loads the mark before its queue's count.
// 4. A watch stores the socket's first mark before it releases the watch's generation.
#pragma once

#include "platform/readiness.h"

#include <atomic>
#include <cstdint>

namespace zanvo {

// With fewer channels open every receive asks the system: the system tells the set of every
// datagram that arrives, which costs a host that busy-polls one conn more than the set spares
// (bench/peers round trip of one conn, three runs: 17.5-19.4 us with this bound, 17.4-19.5 us
// with every channel watched; a small gain inside the noise, kept as it costs nothing).
inline constexpr std::int32_t snapshot_channels_least = 16;

// A socket's part, read by every receive on it (one for all channels of a shared socket).
struct readiness_entry {
    // The number of the last snapshot that saw the socket ready, or that a receive that took a
    // datagram found current; when it joins the set, the number current then, so that only a
    // snapshot taken after it was watched can answer for it. Snapshot numbers are even; odd: an
    // answer of the system under way.
    std::atomic<std::uint32_t> seen_ready;
    // The generation of the set that watches the socket (a child after fork makes a set of its
    // own, of the next generation); 0: not watched.
    std::atomic<std::uint32_t> watched_in;
    std::uint16_t port; // the bound port
    bool always;        // watched whatever the count of channels
    bool refused;       // the system would not watch this socket: it is not offered again
    platform::readiness_watch watch;
};

// Made by the driver's init (without room or a descriptor for the set every channel asks the
// system) and closed by its exit, after every channel has been closed.
void snapshot_open();
void snapshot_close();

// Counts an opened socket (nothing is allocated) and, at close, stops watching it.
void snapshot_add_channel(readiness_entry *entry, platform::socket_handle socket,
                          std::uint16_t port, bool always);
void snapshot_remove_channel(readiness_entry *entry);

// Every send of the driver, after handing the datagram to the system: the target's port.
void snapshot_note_send(std::uint16_t port);

// True when a snapshot that stands saw nothing waiting on the socket: the receive of asker (the
// channel, for rule 3 of receive_rules.h) gives "nothing" without asking the system. Where the
// last one is too old, or this process sent to the socket's port since, takes a new one (renew);
// a socket that it saw ready asks the system, so that a busy tick, whose snapshot finds most
// sockets ready, pays for one snapshot and not one every 4.5 ms. A socket not watched is watched
// (renew; a watch that finds no room is tried again at the next receive, one the system refuses
// stays unwatched and works) and asks the system.
bool snapshot_quiet(readiness_entry *entry, const void *asker, bool renew);

// The system's answer, begun before the system calls and ended after them: a datagram found may
// have others behind it, so the current snapshot counts the socket as ready; nothing found
// counts it as empty from then on (under the snapshot's date, which is older than the answer),
// so that a socket seen ready once and gone idle takes new snapshots again.
std::uint32_t snapshot_begin_answer(readiness_entry *entry);
void snapshot_end_answer(readiness_entry *entry, std::uint32_t begun, bool found);
// Whether an answer is under way: begun and not ended.
inline bool snapshot_answering(const readiness_entry *entry) {
    return (entry->seen_ready.load(std::memory_order_relaxed) & 1) != 0;
}

// Whether the driver has a working readiness set now (tests).
bool snapshot_in_use();

} // namespace zanvo
