// One-port listening: a listener's socket that every conn it accepts shares. Everything arriving
// there is read in batches and sorted in the library: datagrams that the listen rules give the
// listener (connect packets) to the listener's channel, any other datagram to the channel of the
// peer it comes from (of two open channels for one address, the one opened last), the rest dropped.
// Each channel keeps what is sorted to it in a bounded queue; what does not fit is dropped, as a
// full socket buffer drops. The socket closes with the last channel on it.
//
// A receive that finds its channel's queue empty reads the socket again only where the last read
// does not stand for it (drivers/udp/receive_rules.h), or where that read stopped at its bound
// with datagrams left: a server's tick over thousands of idle conns costs no system call per conn.
//
// Channels on one socket may be used from different threads, one channel per thread: the queues,
// the sorting table and the reads are guarded by one lock of the lock hooks per socket. A receive
// that finds its queue empty and need not read answers without taking the lock, from values that
// a read publishes when it has sorted what it took.
#pragma once

#include "base/driver_record.h"
#include "base/hooks.h"
#include "platform/sockets.h"

#include <atomic>
#include <cstdint>

namespace zanvo {

struct shared_socket;
struct queued_datagram;

// Changed under the socket's lock; count may be read without it, to see that the queue is empty.
struct datagram_queue {
    std::atomic<std::int32_t> count;
    std::int32_t bytes;
    queued_datagram *head;
    queued_datagram *tail;
};

// A channel's place on a shared socket. shared is null for a channel with a socket of its own.
struct socket_member {
    shared_socket *shared;
    datagram_queue queue;
    platform::ipv4_endpoint peer; // a peer channel's peer; unused on the listener's
    // The peer channels of one address, newest first: only the newest, which takes the address's
    // datagrams, is in the sorting table, so that a lookup or a close costs the same however many
    // channels one address has.
    socket_member *older;
    socket_member *newer;       // null for the one in the table
    socket_member *same_bucket; // the next address's newest channel in the same sorting bucket
};

// Bounds of each channel's queue, in datagrams and in bytes (a socket buffer's order of size).
inline constexpr std::int32_t member_queue_datagrams = 256;
inline constexpr std::int32_t member_queue_bytes = 256 * 1024;

// Makes the socket of a listening channel shared, with the channel as its listener. False when
// memory is short: nothing changed, the socket stays the channel's own.
bool share_socket(socket_member *listener, platform::socket_handle socket, std::uint16_t port,
                  const listen_rules *rules);

// Puts a peer channel on the listener's shared socket; its datagrams are those from peer.
void join_shared(socket_member *member, socket_member *listener, platform::ipv4_endpoint peer);

// Takes the channel off its socket, dropping what its queue holds; the last one off closes the
// socket. A closed listener leaves the connect packets to be dropped.
void leave_shared(socket_member *member);

// Takes the next datagram of the channel, as a socket's receive does: its length, with the
// sender; -1 when nothing is waiting; datagram_cut, with the sender, for a datagram longer than
// maximum, which is dropped.
std::int32_t shared_receive(socket_member *member, void *buffer, std::int32_t maximum,
                            platform::ipv4_endpoint *sender);
// Whether a receive would find a datagram.
bool shared_readable(socket_member *member);

// Every send of the driver reports its target's port: a shared socket on that port is read again
// by its next receive.
void shared_note_send(std::uint16_t port);

} // namespace zanvo
