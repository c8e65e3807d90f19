#include "drivers/udp/shared_socket.h"

#include "base/chained_index.h"
#include "drivers/udp/readiness_snapshot.h"
#include "drivers/udp/receive_rules.h"
#include "heap/memory.h"
#include "platform/platform.h"

#include <atomic>
#include <cstring>

namespace zanvo {

using namespace platform;

// A datagram sorted to a channel, its bytes right after the header.
struct queued_datagram {
    queued_datagram *next;
    ipv4_endpoint sender;
    std::int32_t length;
    std::uint32_t reached; // the local address it reached; 0 when the system does not tell

    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
};

namespace {

// One read of the socket takes up to batch_places datagrams, and a receive reads at most once, so
// that a flood holds no receive for long: under one, each receive sorts one batch.
constexpr std::int32_t batch_places = 64;
constexpr std::uint32_t first_bucket_count = 64;
// Asked of the system for a shared socket's buffer: everything that arrives for every conn of a
// listener waits there until a receive reads it. The system may give less.
constexpr std::int32_t shared_receive_buffer = 8 * 1024 * 1024;

std::uint64_t key_of(ipv4_endpoint peer) {
    return std::uint64_t{peer.address} << 16 | peer.port;
}

// Seeded per socket, so that no peer can aim addresses at one chain.
struct peer_hash {
    std::uint32_t seed;
    std::uint32_t operator()(const socket_member &member) const { return of(member.peer); }
    std::uint32_t of(ipv4_endpoint peer) const { return mix_seed(seed, key_of(peer)); }
};

using member_index = chained_index<socket_member, &socket_member::same_bucket, peer_hash>;

} // namespace

struct shared_socket {
    socket_handle socket;
    lock_handle lock;
    listen_rules rules;
    std::uint16_t port;
    std::uint32_t address;   // the bound address; 0 for every address of the host
    std::int32_t members;    // channels on the socket, the listener's included while it lives
    socket_member *listener; // null once the listener's channel has closed
    member_index peers;      // the peer channels by peer address
    peer_hash hash;
    // The listener's last datagram, which an accept takes right before it opens the sender's
    // peer channel: that channel's greeting.
    unsigned char last_taken[greeting_room];
    std::int32_t last_taken_length;
    ipv4_endpoint last_taken_from;
    std::uint32_t last_taken_reached; // the local address it reached
    // The socket in the readiness set: a receive that finds its queue empty reads the socket only
    // where no snapshot that stands saw it empty since the last read.
    readiness_entry readiness;
    // While a read runs, without the lock: 1 + the fork generation of its thread; else 0.
    std::uint32_t reader;
    unsigned char *room; // the places of a batch, largest_datagram bytes each
    received_datagram batch[batch_places];
    shared_socket *next_orphan; // on the orphans' list: the next
    bool orphaned;              // on the orphans' list
};

namespace {

bool same_endpoint(ipv4_endpoint a, ipv4_endpoint b) {
    return a.address == b.address && a.port == b.port;
}

// The shared sockets whose listener closed while conns it accepted still live on them: a
// listener opened again where one of them is bound takes it over (take_over_shared) instead of
// binding a socket of its own, which the system would refuse (the port is not shared) or, with
// reuse, would let split the port's datagrams with the old socket, so that the old conns missed
// theirs. Its lock is taken before any socket's and held across the leaves that put a socket on
// the list or end it there, so that a socket taken over is never closed under its new listener.
// Without the lock (no memory at the driver's init) no socket goes on the list.
struct orphan_list {
    lock_handle lock;
    shared_socket *first;
};
orphan_list orphans;

// Holds the orphans' lock for the scope, where there is one.
class orphans_guard {
  public:
    orphans_guard() {
        if (orphans.lock)
            take_lock(orphans.lock);
    }
    ~orphans_guard() {
        if (orphans.lock)
            release_lock(orphans.lock);
    }
    orphans_guard(const orphans_guard &) = delete;
    orphans_guard &operator=(const orphans_guard &) = delete;
};

// Under the orphans' lock.
void unlist_orphan(shared_socket *shared) {
    for (shared_socket **at = &orphans.first; *at; at = &(*at)->next_orphan) {
        if (*at == shared) {
            *at = shared->next_orphan;
            break;
        }
    }
    shared->orphaned = false;
}

// The peer channel of the address, if any.
socket_member *member_for(const shared_socket *shared, ipv4_endpoint sender) {
    for (socket_member *member = shared->peers.chain(shared->hash.of(sender)); member;
         member = member->same_bucket) {
        if (same_endpoint(member->peer, sender))
            return member;
    }
    return nullptr;
}

// Takes a peer channel out of the sorting table for good: nothing more is sorted to it, and its
// sends are dropped from now on. What its queue holds stays for its conn to take.
void retire(shared_socket *shared, socket_member *member) {
    shared->peers.remove(member);
    member->retired.store(true, std::memory_order_relaxed);
}

void push(datagram_queue &queue, const received_datagram &place) {
    std::int32_t length = place.length;
    if (queue.count.load(std::memory_order_relaxed) >= member_queue_datagrams ||
        length > member_queue_bytes - queue.bytes)
        return; // full: dropped, as a socket with a full buffer drops
    auto *datagram = static_cast<queued_datagram *>(
        mem_alloc(sizeof(queued_datagram) + static_cast<std::size_t>(length)));
    if (!datagram)
        return;
    datagram->next = nullptr;
    datagram->sender = place.sender;
    datagram->length = length;
    datagram->reached = place.reached;
    std::memcpy(datagram->bytes(), place.buffer, static_cast<std::size_t>(length));
    if (queue.tail)
        queue.tail->next = datagram;
    else
        queue.head = datagram;
    queue.tail = datagram;
    queue.count.store(queue.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    queue.bytes += length;
}

queued_datagram *pop(datagram_queue &queue) {
    queued_datagram *datagram = queue.head;
    if (!datagram)
        return nullptr;
    queue.head = datagram->next;
    if (!queue.head)
        queue.tail = nullptr;
    queue.count.store(queue.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    queue.bytes -= datagram->length;
    return datagram;
}

void drop_all(datagram_queue &queue) {
    while (queued_datagram *datagram = pop(queue))
        mem_free(datagram);
}

void sort_datagram(shared_socket *shared, const received_datagram &place) {
    if (place.length < 0)
        return; // longer than any conn takes
    auto *bytes = static_cast<const unsigned char *>(place.buffer);
    socket_member *to = member_for(shared, place.sender);
    if (shared->rules.for_listener(bytes, place.length)) {
        if (!to || to->greeting_length != place.length ||
            std::memcmp(to->greeting, bytes, static_cast<std::size_t>(place.length)) != 0)
            to = shared->listener;
        if (to)
            push(to->queue, place);
        return;
    }
    if (!to)
        return;
    if (shared->rules.from_listener(bytes, place.length))
        retire(shared, to); // its peer answered a connect: the one that made this conn was forged
    else
        push(to->queue, place);
}

// Whether a datagram from sender may have left this very socket: a connect packet from there
// would have the listener accept, and then talk to, itself. A socket bound to every address has
// each of the host's addresses: the system tells one by letting a socket bind it.
bool from_own_address(const shared_socket *shared, ipv4_endpoint sender) {
    if (sender.port != shared->port)
        return false;
    if (shared->address != 0 || sender.address >> 24 == 127)
        return shared->address == 0 || sender.address == shared->address;
    socket_handle probe = udp_open();
    if (probe == no_socket)
        return true; // cannot tell: a connect from the listener's own port is dropped
    bool own = udp_bind(probe, {sender.address, 0});
    udp_close(probe);
    return own;
}

// Reads a batch and sorts it; whether the read stopped at its bound, with datagrams left, so that
// the socket still counts as ready. Called and left with the lock held, which the system call is
// made without: the read is claimed meanwhile, and its batch is another receive's only after it.
bool read_socket(shared_socket *shared) {
    shared->reader = fork_generation() + 1;
    std::uint32_t begun = snapshot_begin_answer(&shared->readiness);
    release_lock(shared->lock);
    std::int32_t got = udp_receive_batch(shared->socket, shared->batch, batch_places);
    pause_at(pause_point::batch_taken);
    take_lock(shared->lock);
    for (std::int32_t i = 0; i < got; ++i)
        sort_datagram(shared, shared->batch[i]);
    snapshot_end_answer(&shared->readiness, begun, got == batch_places);
    shared->reader = 0;
    return got == batch_places;
}

// Nothing is queued for the member and the socket need not be read: the answer is "nothing",
// given without the lock. The count after the mark: order 3 of readiness_snapshot.h.
bool nothing_for(shared_socket *shared, const socket_member *member) {
    if (!snapshot_quiet(&shared->readiness, member, true))
        return false;
    pause_at(pause_point::socket_judged);
    return member->queue.count.load(std::memory_order_relaxed) == 0;
}

// The next datagram of the member, reading the socket first where its queue is empty and the
// socket may hold more; *full tells whether such a read stopped at its bound. The caller holds
// the lock. A read of another thread's may hold the member's datagram: it is waited for, without
// the lock (a read claimed before a fork is no one's in the child).
queued_datagram *next_datagram(shared_socket *shared, socket_member *member, bool *full) {
    std::uint32_t reading = fork_generation() + 1;
    while (!member->queue.head && shared->reader == reading) {
        release_lock(shared->lock);
        // A read takes microseconds: the processor is given up only for one that takes longer.
        for (int spin = 0; snapshot_answering(&shared->readiness); ++spin) {
            if (spin >= 1000)
                yield_thread();
        }
        take_lock(shared->lock);
    }
    if (!member->queue.head && !snapshot_quiet(&shared->readiness, member, false))
        *full = read_socket(shared);
    return member->queue.head;
}

} // namespace

bool share_socket(socket_member *listener, socket_handle socket, std::uint16_t port,
                  const listen_rules *rules) {
    auto *shared = mem_new<shared_socket>();
    if (!shared)
        return false;
    std::size_t room = static_cast<std::size_t>(rules->largest_datagram);
    shared->room = static_cast<unsigned char *>(mem_alloc(room * batch_places));
    shared->hash = peer_hash{random_u32()};
    shared->peers = member_index(shared->hash);
    if (!shared->room || !shared->peers.start(first_bucket_count) || !make_lock(&shared->lock)) {
        mem_free(shared->room);
        shared->peers.release();
        mem_free(shared);
        return false;
    }
    for (std::int32_t i = 0; i < batch_places; ++i)
        shared->batch[i] = received_datagram{
            shared->room + room * static_cast<std::size_t>(i), rules->largest_datagram, 0, {}, 0};
    shared->socket = socket;
    shared->rules = *rules;
    shared->port = port;
    shared->address = udp_local_endpoint(socket).address;
    shared->members = 1;
    shared->listener = listener;
    // On every address of a host that may have several, replies leave from the address that
    // their peer reached (socket_member::reached).
    if (shared->address == 0)
        udp_tell_arrivals(socket);
    snapshot_add_channel(&shared->readiness, socket, port, true);
    udp_set_receive_buffer(socket, shared_receive_buffer);
    listener->shared = shared;
    return true;
}

void join_shared(socket_member *member, socket_member *listener, ipv4_endpoint peer) {
    shared_socket *shared = listener->shared;
    lock_guard hold(shared->lock);
    member->shared = shared;
    member->peer = peer;
    member->reached.store(0, std::memory_order_relaxed);
    member->retired.store(false, std::memory_order_relaxed);
    member->greeting_length = 0;
    if (same_endpoint(shared->last_taken_from, peer)) {
        member->greeting_length = shared->last_taken_length;
        member->reached.store(shared->last_taken_reached, std::memory_order_relaxed);
        std::memcpy(member->greeting, shared->last_taken,
                    static_cast<std::size_t>(shared->last_taken_length));
    }
    if (socket_member *older = member_for(shared, peer))
        retire(shared, older);
    shared->peers.insert(member);
    ++shared->members;
}

void leave_shared(socket_member *member) {
    shared_socket *shared = member->shared;
    bool last;
    {
        orphans_guard hold_orphans;
        lock_guard hold(shared->lock);
        if (member == shared->listener)
            shared->listener = nullptr;
        else if (!shared_retired(member))
            shared->peers.remove(member);
        drop_all(member->queue);
        last = --shared->members == 0;
        if (last && shared->orphaned) {
            unlist_orphan(shared);
        } else if (!last && !shared->listener && !shared->orphaned && orphans.lock) {
            shared->next_orphan = orphans.first;
            orphans.first = shared;
            shared->orphaned = true;
        }
    }
    member->shared = nullptr;
    if (!last)
        return;
    snapshot_remove_channel(&shared->readiness);
    udp_close(shared->socket);
    drop_lock(&shared->lock);
    shared->peers.release();
    mem_free(shared->room);
    mem_free(shared);
}

bool take_over_shared(socket_member *listener, ipv4_endpoint where, socket_handle *socket) {
    orphans_guard hold_orphans;
    for (shared_socket *shared = orphans.first; shared; shared = shared->next_orphan) {
        if (!same_endpoint(ipv4_endpoint{shared->address, shared->port}, where))
            continue;
        // An orphan has a member: its last leave takes it off the list under the orphans' lock.
        lock_guard hold(shared->lock);
        unlist_orphan(shared);
        shared->listener = listener;
        ++shared->members;
        listener->shared = shared;
        *socket = shared->socket;
        return true;
    }
    return false;
}

bool shared_sockets_open() {
    watch_forks(); // for reads claimed by threads that a child does not have
    orphans.first = nullptr;
    return make_lock(&orphans.lock);
}

// Every channel has closed: the list is empty.
void shared_sockets_close() {
    drop_lock(&orphans.lock);
}

std::int32_t shared_receive(socket_member *member, void *buffer, std::int32_t maximum,
                            ipv4_endpoint *sender) {
    shared_socket *shared = member->shared;
    if (nothing_for(shared, member))
        return -1;
    queued_datagram *datagram;
    bool full = false;
    {
        lock_guard hold(shared->lock);
        next_datagram(shared, member, &full);
        datagram = pop(member->queue);
        if (!datagram && full) {
            // A whole batch and none of it for the member: taken and dropped, as a datagram too
            // long is, so that its caller goes on receiving (a pump, for its other attempts)
            // while more waits, each receive still reading one batch.
            *sender = shared->batch[batch_places - 1].sender;
            return datagram_cut;
        }
        if (datagram && member == shared->listener && datagram->length <= greeting_room) {
            std::memcpy(shared->last_taken, datagram->bytes(),
                        static_cast<std::size_t>(datagram->length));
            shared->last_taken_length = datagram->length;
            shared->last_taken_from = datagram->sender;
            shared->last_taken_reached = datagram->reached;
        }
    }
    if (!datagram)
        return -1;
    std::int32_t length = datagram->length;
    // Told here, not where it was sorted: telling may take system calls, made under no lock.
    bool looped = shared->rules.for_listener(datagram->bytes(), length) &&
                  from_own_address(shared, datagram->sender);
    if (length > maximum || looped)
        length = datagram_cut; // as the system drops a datagram longer than the buffer
    else if (length > 0)
        std::memcpy(buffer, datagram->bytes(), static_cast<std::size_t>(length));
    *sender = datagram->sender;
    mem_free(datagram);
    return length;
}

bool shared_readable(socket_member *member) {
    shared_socket *shared = member->shared;
    if (nothing_for(shared, member))
        return false;
    lock_guard hold(shared->lock);
    bool full = false;
    return next_datagram(shared, member, &full) != nullptr;
}

} // namespace zanvo
