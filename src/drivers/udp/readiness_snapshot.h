// The UDP driver's answer to "is anything waiting on this channel?" without a system call per
// channel: one readiness test over every watched socket of the driver (a snapshot) marks the
// sockets that may hold a datagram; a channel the snapshot saw empty is told "nothing waiting".
// The answer is given only while all of these hold, so a host sees what a plain receive shows
// but for a delay under 5 ms on datagrams from outside the library:
// - the snapshot watched the channel and saw it empty (a channel seen ready, or watched only
//   since, asks the system);
// - the driver sent no datagram to the channel's port since it was taken (what this process sends
//   to itself is taken by the next receive; sends elsewhere cost no new snapshot);
// - the channel is not the one the previous receive or query was made on (a host polling one
//   channel in a loop always reaches the system);
// - the snapshot is younger than 4.5 ms (a datagram that has waited 5 ms is always found).
// An older snapshot is replaced by the next receive that needs one, unless the last one took long
// (thousands of sockets ready): then receives ask the system for a while, so that snapshots never
// take most of the time.
// A channel is watched from its first receive or query once the driver has
// snapshot_channels_least channels open, and until it closes. With fewer, every receive asks the
// system: the set would spare a few system calls per tick, yet the system tells it of every
// datagram that arrives, which a host busy-polling one conn pays on each message.
// Channels may be used from different threads, one channel per thread; the shared state is
// atomic, and the snapshot is written as a sequence lock by whoever holds `busy`.
#pragma once

#include "platform/readiness.h"

#include <atomic>
#include <cstdint>

namespace zanvo {

inline constexpr std::int32_t snapshot_channels_least = 16;

// A channel's part: its watch in the set and the number of the last snapshot that saw it ready.
struct readiness_entry {
    platform::readiness_watch watch;
    std::atomic<std::uint32_t> seen_ready;
    std::uint16_t port; // the bound port
    bool watched;       // false: the set is not watching this socket; its receives ask the system
    bool refused;       // the system would not watch this socket: it is not offered again
};

// Made by the driver's init (false when no set can be had: every channel then asks the system);
// closed by its exit, after every channel has been closed.
void snapshot_open();
void snapshot_close();

// Counts an opened channel (nothing is allocated) and, at close, stops watching its socket. A
// watch that finds no room in the heap is tried again at the channel's next receive; a socket
// the system will not watch stays unwatched and still works.
void snapshot_add_channel(readiness_entry *entry, platform::socket_handle socket,
                          std::uint16_t port);
void snapshot_remove_channel(readiness_entry *entry);

// Every send of the driver calls this after handing the datagram to the system, with the
// target's port: whatever the address, a channel of this process bound to that port is asked
// directly at its next receive.
void snapshot_note_send(std::uint16_t port);

// True when a trusted snapshot saw nothing waiting on the channel: its receive gives "nothing"
// without asking the system. Takes a new snapshot where the last one is no longer trusted.
bool snapshot_says_empty(readiness_entry *entry);

// Whether the driver has a readiness set now (tests).
bool snapshot_in_use();

} // namespace zanvo
