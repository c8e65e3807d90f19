#include "wrapper/peers.h"

#include "channels/channels.h"
#include "core/memory.h"

#include <cstring>

namespace zanvo {

namespace {

char *copy_address(const char *address) {
    std::size_t size = std::strlen(address) + 1;
    auto *copy = static_cast<char *>(mem_alloc(size));
    if (copy)
        std::memcpy(copy, address, size);
    return copy;
}

} // namespace

peer_outcome find_or_add_peer(peer_entry *sentinel, const char *address, std::uint32_t connect_id,
                              std::int32_t driver_id, peer_entry **entry) {
    peer_entry *last = sentinel;
    for (peer_entry *peer = sentinel->next; peer; last = peer, peer = peer->next) {
        if (peer->connect_id != connect_id || std::strcmp(peer->address, address) != 0)
            continue;
        if (!peer->channel) {
            peer->channel = channel_open(driver_id, nullptr);
            if (!peer->channel)
                return peer_outcome::failed;
            *entry = peer;
            return peer_outcome::fresh;
        }
        *entry = peer;
        return peer_outcome::known;
    }
    auto *peer = mem_new<peer_entry>();
    if (!peer)
        return peer_outcome::failed;
    peer->address = copy_address(address);
    peer->connect_id = connect_id;
    peer->channel = peer->address ? channel_open(driver_id, nullptr) : nullptr;
    if (!peer->channel) {
        mem_free(peer->address);
        mem_free(peer);
        return peer_outcome::failed;
    }
    last->next = peer;
    *entry = peer;
    return peer_outcome::fresh;
}

void release_peers(peer_entry *sentinel) {
    while (sentinel) {
        peer_entry *next = sentinel->next;
        if (sentinel->owner)
            sentinel->owner->accepted_by = nullptr;
        mem_free(sentinel->address);
        mem_free(sentinel);
        sentinel = next;
    }
}

} // namespace zanvo
