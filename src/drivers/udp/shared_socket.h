// One-port listening: a listener's socket that every conn it accepts shares. Everything arriving
// there is read in batches and sorted in the library: datagrams that the listen rules give the
// listener (connect packets) to the listener's channel, any other datagram to the channel of the
// peer it comes from, the rest dropped. Each channel keeps what is sorted to it in a bounded
// queue; what does not fit is dropped, as a full socket buffer drops. The socket closes with the
// last channel on it.
//
// A datagram that the listen rules give the listener but that repeats, byte for byte, the one
// that made the address's peer channel (a connect packet whose reply was lost) goes to that
// channel: its conn answers it, listener or none. Any other (a connect with a new id) goes to the
// listener, which makes a newer conn of it.
//
// One address has one voice on the socket: a peer channel opened for an address retires the one
// opened for it before, and a peer channel whose peer sends what only a listener sends (its
// connect reply: the peer is itself a listener, so the connect was forged) retires too. A retired
// channel takes nothing more and its sends are dropped, so that no other client at that address
// hears it, and no two listeners can be set talking to each other or to themselves.
//
// The socket is in the readiness set (readiness_snapshot.h), as one socket for all its channels:
// a receive that finds its channel's queue empty reads the socket again only where no snapshot
// that stands, or read since, found it empty (drivers/udp/receive_rules.h), or where that read
// stopped at its bound with datagrams left: a server's tick over thousands of idle conns costs no
// system call per conn. A receive reads at most one batch, so that a flood costs each receive a
// bounded amount; what the socket's buffer cannot hold meanwhile the system drops.
//
// Channels on one socket may be used from different threads, one channel per thread: the queues,
// the sorting table and the claim of a read are guarded by one lock of the lock hooks per socket,
// which the read's system call is made without. A receive that finds its queue empty and need not
// read answers without taking the lock, from the socket's snapshot mark, which a read publishes
// when it has sorted what it took; one that must read while another thread reads waits for that
// read, whose batch may hold its datagram.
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

inline constexpr std::int32_t greeting_room = 16;

// A channel's place on a shared socket. shared is null for a channel with a socket of its own.
struct socket_member {
    shared_socket *shared;
    datagram_queue queue;
    platform::ipv4_endpoint peer; // a peer channel's peer; unused on the listener's
    socket_member *same_bucket;   // the next address's channel in the same sorting bucket
    // The listener's datagram that made this peer channel (its peer's connect packet).
    unsigned char greeting[greeting_room];
    std::int32_t greeting_length;
    // Set under the socket's lock when the channel leaves the sorting table for good; its sends
    // read it without the lock.
    std::atomic<bool> retired;
    // The local address that the peer's connect packet reached, which the channel's sends leave
    // from, so that a router in front of the peer, which passes only answers from there, passes
    // them; 0 (the system chooses) where the socket is bound to one address or the system does
    // not tell, and on the listener's channel. Set at the join; sends read it without the lock.
    std::atomic<std::uint32_t> reached;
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
// socket. A closed listener leaves the connect packets to be dropped until a listener takes over.
void leave_shared(socket_member *member);

// For a channel about to bind where with a one-port binding: where the listener of a shared socket
// bound exactly there has closed and conns it accepted still live on it, the channel becomes that
// socket's listener (it takes the connect packets from now on; the conns keep their datagrams)
// and the socket is stored. False when there is no such socket.
bool take_over_shared(socket_member *listener, platform::ipv4_endpoint where,
                      platform::socket_handle *socket);

// Made by the driver's init and ended by its exit, after every channel has closed. Without
// memory for them (false) no socket can be taken over; sharing works all the same.
bool shared_sockets_open();
void shared_sockets_close();

// Takes the next datagram of the channel, as a socket's receive does: its length, with the
// sender; -1 when nothing is waiting; datagram_cut, with the sender, for a datagram longer than
// maximum, which is dropped, for one of the listener's that came from the socket's own address
// (a connect packet that would make the socket talk to itself), and where the receive read a whole
// batch and none of it was for the channel (the sender is that of the batch's last datagram).
std::int32_t shared_receive(socket_member *member, void *buffer, std::int32_t maximum,
                            platform::ipv4_endpoint *sender);
// Whether a receive would find a datagram.
bool shared_readable(socket_member *member);

// A retired channel's sends are dropped (shared_socket.h's first lines say when one retires).
inline bool shared_retired(const socket_member *member) {
    return member->retired.load(std::memory_order_relaxed);
}

} // namespace zanvo
