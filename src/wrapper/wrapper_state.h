// The per-conn state of a Wrapper conn and the records that hang off it. A Wrapper conn owns one
// channel of its own driver; a listener also owns the list of peers it has accepted.
#pragma once

#include "base/chained_index.h"
#include "channels/channel_record.h"
#include "conns/conn_record.h"
#include "wrapper/congestion.h"
#include "wrapper/liveness.h"
#include "wrapper/resend_timer.h"
#include "wrapper/wire.h"

#include <cstdint>

namespace zanvo {

// Message s of the sending window lives at index s mod outqueue_size, the length of out_queue
// now. Empty when packet is null.
struct out_slot {
    std::uint32_t sequence;
    std::uint16_t acknowledged; // non-zero once the peer acknowledged it
    std::uint16_t sends;        // transmissions so far, held at 65535; 0 while never sent
    std::int32_t last_sent;     // time_hook reading of the last transmission; 0 when queued
    std::int32_t length;        // payload bytes; the packet holds length + 4
    unsigned char *packet;      // the whole data packet, owned
};

// Message s of the receiving window lives at index s mod inqueue_size, the length of in_queue
// now. Empty when data is null.
struct in_slot {
    std::int32_t length;
    unsigned char *data; // the payload, owned
};

struct wrapper_state;

// One peer a listener has accepted, identified by (address, connect_id). The channel belongs to
// the conn made for the peer, whose state is owner; the entry lives as long as both that conn and
// the listener do, so that the list never outgrows the conns accepted. When the conn closes it
// takes the entry off the list; when the listener closes first it clears the conn's
// accepted_by. Both sides change the links only under conn_lock.
struct peer_entry {
    peer_entry *next;
    peer_entry *prev; // the sentinel for the first entry
    channel_record *channel;
    char *address; // owned copy; null in the sentinel
    std::uint32_t connect_id;
    std::uint32_t hash;      // of (address, connect_id) under the index's seed
    peer_entry *same_bucket; // the next entry of the same index bucket
    wrapper_state *owner;    // state of the conn made for this peer
    wrapper_state *listener; // whose list holds the entry
};

struct peer_hash_of {
    std::uint32_t operator()(const peer_entry &peer) const { return peer.hash; }
};

// A listener's list and the index over it, so that a lookup does not walk the list. The index is
// made with the list and grows a little at each accept (base/chained_index.h); when it cannot
// double, its chains just grow longer. So no accept fails for want of it, and the list and the
// index never disagree.
struct peer_index {
    chained_index<peer_entry, &peer_entry::same_bucket, peer_hash_of> table;
    std::uint32_t seed; // varies per listener, so that no peer can aim ids at one chain
    peer_entry *last;   // the list's last entry: the sentinel while it is empty
};

struct wrapper_state {
    // What every pump reads comes first, within one cache line: a server's tick over tens of
    // thousands of idle conns reads nothing else of the state.
    channel_record *channel;
    out_slot *out_queue;
    in_slot *in_queue;
    std::uint32_t oldest_unacked;
    std::uint32_t next_send;
    std::uint32_t next_expected;
    std::uint32_t held; // messages in in_queue, those behind a missing one included
    // The arrays' lengths: the slot arithmetic never reaches past them. Each starts at the
    // built-in window's 16 slots (or its window, if smaller) and doubles when the window's
    // messages need more, up to the window, the settings' size: so what a conn holds follows
    // what it carries, not what its settings allow.
    std::uint32_t outqueue_size;
    std::uint32_t inqueue_size;
    std::uint32_t out_window; // most messages queued and not yet released
    std::uint32_t in_window;  // how far past next_expected messages are held
    // A connecting conn's packet; an accepted conn keeps its peer's. Over its listener's own
    // socket the peer's repeats (its reply was lost) reach the conn, whose pump answers them.
    unsigned char connect_packet[connect_packet_size];
    bool answers_repeats;
    peer_entry *peers;              // sentinel of a listener's list; null on every other conn
    peer_index index;               // over the entries of peers; all zero on every other conn
    peer_entry *accepted_by;        // the listener's entry for this conn, while both live
    round_trip_estimate round_trip; // measured by adaptive resends; unused otherwise
    liveness_state liveness;        // keep-alive, timeout and farewell; unused while all are off
    congestion_state congestion;    // its in_flight counted always, the rest under control
};

// The slot of sequence number s: s mod size, without a division for the usual power-of-two sizes.
inline std::uint32_t slot_of(std::uint32_t sequence, std::uint32_t size) {
    return (size & (size - 1)) == 0 ? sequence & (size - 1) : sequence % size;
}

inline wrapper_state *state_of(conn_record *conn) {
    return static_cast<wrapper_state *>(conn->driver_data);
}

// Makes both queues for the windows of the driver's settings (or the defaults), empty, counters
// at 1. 0 on success; 1 when either cannot be had, with nothing left allocated.
std::int32_t create_queues(wrapper_state *state, const driver_record *driver);
// Grow the arrays where the window needs it: for one more message queued (the window has room
// for it), and for holding the message numbered sequence (next_expected or later, within the
// window). False when memory is short, with nothing changed.
bool make_room_to_send(wrapper_state *state);
bool make_room_to_hold(wrapper_state *state, std::uint32_t sequence);
// Discards every held message and packet and releases both arrays; the state itself stays.
void release_queues(wrapper_state *state);

} // namespace zanvo
