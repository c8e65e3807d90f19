// A listener's list of accepted peers, in the order they first connected, and its index.
#pragma once

#include "wrapper/wrapper_state.h"

namespace zanvo {

enum class peer_outcome { known, fresh, failed };

// Makes the listener's empty list (its sentinel) and index. False when memory is short, with
// nothing changed.
bool start_peers(wrapper_state *listener);

// Finds the entry of (address, connect_id), or appends one with a channel opened for the peer
// (channel_open_peer: at a fresh local address, or on the listener's own socket). A peer whose
// conn has closed has no entry any more: its packet is taken as a new peer's. For known and
// fresh, *entry is the peer's entry and its channel is open; failed leaves the list and the index
// as they were. The caller holds conn_lock.
peer_outcome find_or_add_peer(wrapper_state *listener, const char *address,
                              std::uint32_t connect_id, peer_entry **entry);

// Takes the entry of a conn that is closing off its listener's list and releases it. The
// caller holds conn_lock.
void forget_peer(peer_entry *entry);

// Releases every entry, the sentinel included, and the index, and cuts the links to the conns
// still open for them. The channels stay open: each belongs to its conn. A state that is no
// listener is left alone. The caller holds conn_lock.
void release_peers(wrapper_state *listener);

} // namespace zanvo
