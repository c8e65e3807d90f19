// The UDP driver's readiness snapshot: one test of every watched socket of the driver (one
// readiness_poll) stands in for a system call per idle channel, under the rules of
// receive_rules.h. The snapshot marks the channels whose sockets may hold a datagram; a receive
// or query on a channel it did not mark answers "nothing" while those rules let it stand. A
// snapshot that is too old is replaced by the next receive that would have used it.
//
// A channel's socket joins the set at the channel's first receive or query once the driver has
// snapshot_channels_least channels open, and stays until the channel closes.
//
// Threads: channels may be used from different threads, one channel per thread. The set is
// changed and tested under one lock of the lock hooks. The snapshot is published as a sequence
// lock: its number is odd while a snapshot is taken, and even, the number of the last one; a
// receive claims the taking by turning it odd (so that no receive waits for another's snapshot),
// and a reader that finds it odd or changed asks the system.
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

// A channel's part, read by every receive on it: its watch (the platform's bookkeeping, used only
// when the set changes or reports it) lies elsewhere in the channel's record, so that the idle
// path reads one cache line.
struct readiness_entry {
    // The number of the last snapshot that saw the socket ready, or that a receive that took a
    // datagram found current; when it joins the set, the number current then, so that only a
    // snapshot taken after it was watched can answer for it.
    std::atomic<std::uint32_t> seen_ready;
    // The generation of the set that watches the socket (a child after fork makes a set of its
    // own, of the next generation); 0: not watched.
    std::uint32_t watched_in;
    std::uint16_t port; // the bound port
    bool refused;       // the system would not watch this socket: it is not offered again
};

// Made by the driver's init; without room or a descriptor for the set every channel asks the
// system. Closed by its exit, after every channel has been closed.
void snapshot_open();
void snapshot_close();

// Counts an opened channel (nothing is allocated) and, at close, stops watching its socket.
void snapshot_add_channel(readiness_entry *entry, platform::readiness_watch *watch,
                          platform::socket_handle socket, std::uint16_t port);
void snapshot_remove_channel(readiness_entry *entry, platform::readiness_watch *watch);

// Every send of the driver calls this after handing the datagram to the system, with the
// target's port, whatever its address.
void snapshot_note_send(std::uint16_t port);

enum class snapshot_answer { empty, ask_system, not_watched };

// empty when a snapshot that stands saw nothing waiting on the channel: its receive gives
// "nothing" without asking the system. Where the last one is too old and saw the channel empty,
// takes a new one; a channel that it saw ready asks the system, so that a busy tick, whose
// snapshot finds most sockets ready, pays for one snapshot and not one every 4.5 ms.
snapshot_answer snapshot_ask(readiness_entry *entry);

// For a channel not watched: adds its socket to the set once the driver has channels enough. A
// watch that finds no room in the heap is tried again at the channel's next receive; a socket the
// system will not watch stays unwatched and still works.
void snapshot_watch(readiness_entry *entry, platform::readiness_watch *watch);

// The system's answer, asked after all, for a watched channel: a datagram found may have others
// behind it, so the current snapshot counts the channel as ready; nothing found counts it as
// empty from then on (under the snapshot's date, which is older than the answer), so that a
// channel seen ready once and gone idle takes new snapshots again.
void snapshot_note_answer(readiness_entry *entry, bool found);

// Whether the driver has a working readiness set now (tests).
bool snapshot_in_use();

} // namespace zanvo
