// A listener's list of accepted peers.
#pragma once

#include "wrapper/wrapper_state.h"

namespace zanvo {

enum class peer_outcome { known, fresh, failed };

// Finds the entry of (address, connect_id) after the sentinel, or appends one with a channel opened
// on driver_id at a fresh local address. An entry whose conn has closed its channel is given a new
// channel and counts as fresh: the packet is taken as a new peer, and the closed channel is never
// touched. For known and fresh, *entry is the peer's entry and its channel is open. The caller
// holds conn_lock.
peer_outcome find_or_add_peer(peer_entry *sentinel, const char *address, std::uint32_t connect_id,
                              std::int32_t driver_id, peer_entry **entry);

// Releases every entry, the sentinel included, and cuts the links to the conns still open for
// them. The channels stay open: each belongs to its conn. The caller holds conn_lock.
void release_peers(peer_entry *sentinel);

} // namespace zanvo
