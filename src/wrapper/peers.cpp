/*
 * Keeps each accepted peer in two structures at once: a doubly linked list in order of arrival,
 * and a hash table that finds an entry by address text and connect id. start_peers must succeed
 * before a peer is added, since it makes the sentinel that heads the list and the seed that every
 * hash depends on. find_or_add_peer then looks in the table and on a miss appends to both;
 * forget_peer undoes that for one entry, and release_peers tears everything down.
 */
#include "wrapper/peers.h"

#include "channels/channels.h"
#include "heap/memory.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstring>

namespace zanvo {

namespace {

constexpr std::uint32_t first_bucket_count = 16;

// The final mix of a 32-bit hash: every input bit reaches every output bit.
std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// FNV-1a over the address text and the id, started from the seed.
std::uint32_t peer_hash(std::uint32_t seed, const char *address, std::uint32_t connect_id) {
    std::uint32_t h = 2166136261u ^ seed;
    for (const char *c = address; *c; ++c) {
        h ^= static_cast<unsigned char>(*c);
        h *= 16777619u;
    }
    // The id goes in whole, and mix is reversible, so two ids from one address never get the same
    // hash.
    return mix(h ^ connect_id);
}

bool same_peer(const peer_entry *peer, const char *address, std::uint32_t connect_id,
               std::uint32_t hash) {
    // A chain can hold different hashes; comparing the stored one first spares most text
    // comparisons.
    return peer->hash == hash && peer->connect_id == connect_id &&
           std::strcmp(peer->address, address) == 0;
}

peer_entry *find_peer(const wrapper_state *listener, const char *address, std::uint32_t connect_id,
                      std::uint32_t hash) {
    for (peer_entry *peer = listener->index.table.chain(hash); peer; peer = peer->same_bucket) {
        if (same_peer(peer, address, connect_id, hash))
            return peer;
    }
    return nullptr;
}

char *copy_address(const char *address) {
    std::size_t size = std::strlen(address) + 1;
    auto *copy = static_cast<char *>(mem_alloc(size));
    if (copy)
        std::memcpy(copy, address, size);
    return copy;
}

} // namespace

bool start_peers(wrapper_state *listener) {
    auto *sentinel = mem_new<peer_entry>();
    if (!sentinel)
        return false;
    peer_index &index = listener->index;
    if (!index.table.start(first_bucket_count)) {
        mem_free(sentinel);
        return false;
    }
    // Set only once both allocations have succeeded, so a failure leaves the listener without a
    // list.
    listener->peers = sentinel;
    // A seed of its own for each listener, so that nobody can work out ids that share a chain.
    index.seed = platform::random_u32();
    index.last = sentinel;
    return true;
}

peer_outcome find_or_add_peer(wrapper_state *listener, const char *address,
                              std::uint32_t connect_id, peer_entry **entry) {
    peer_index &index = listener->index;
    std::uint32_t hash = peer_hash(index.seed, address, connect_id);
    if (peer_entry *peer = find_peer(listener, address, connect_id, hash)) {
        *entry = peer;
        return peer_outcome::known;
    }
    auto *peer = mem_new<peer_entry>();
    if (!peer)
        return peer_outcome::failed;
    peer->address = copy_address(address);
    peer->connect_id = connect_id;
    peer->hash = hash;
    peer->channel = peer->address ? channel_open_peer(listener->channel, address) : nullptr;
    // Reached when either the address copy or the channel failed. The entry is not linked anywhere
    // yet, so freeing it is enough.
    if (!peer->channel) {
        mem_free(peer->address);
        mem_free(peer);
        return peer_outcome::failed;
    }
    peer->listener = listener;
    // With no peers yet, last is the sentinel, so appending needs no case for an empty list.
    peer->prev = index.last;
    index.last->next = peer;
    index.last = peer;
    index.table.insert(peer);
    *entry = peer;
    return peer_outcome::fresh;
}

void forget_peer(peer_entry *entry) {
    peer_index &index = entry->listener->index;
    index.table.remove(entry);
    // The sentinel guarantees a prev. With peers A and B, forgetting B makes A last; forgetting A
    // then makes the sentinel last again.
    entry->prev->next = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        index.last = entry->prev;
    mem_free(entry->address);
    mem_free(entry);
}

void release_peers(wrapper_state *listener) {
    peer_entry *peer = listener->peers;
    while (peer) {
        // Read before the entry is freed below.
        peer_entry *next = peer->next;
        // The sentinel has no owner. Other conns outlive this list and must not keep a pointer to
        // a freed entry.
        if (peer->owner)
            peer->owner->accepted_by = nullptr;
        mem_free(peer->address);
        mem_free(peer);
        peer = next;
    }
    listener->index.table.release();
    listener->peers = nullptr;
    listener->index.last = nullptr;
}

} // namespace zanvo
