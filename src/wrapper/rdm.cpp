#include "heap/memory.h"
#include "wrapper/sequence.h"
#include "wrapper/transport.h"
#include "wrapper/wrapper_state.h"

#include <cstring>

namespace zanvo {

namespace {

// The message to hand over next, or null. The count spares a tick over idle conns a look into
// the queue.
in_slot *next_message(wrapper_state *state) {
    if (state->held == 0)
        return nullptr;
    in_slot &slot = state->in_queue[slot_of(state->next_expected, state->inqueue_size)];
    return slot.data ? &slot : nullptr;
}

// The caller has found the next message there.
void drop_next_message(wrapper_state *state) {
    in_slot &slot = state->in_queue[slot_of(state->next_expected, state->inqueue_size)];
    mem_free(slot.data);
    slot.data = nullptr;
    --state->held;
    ++state->next_expected; // past the last number it reads 0, where nothing can arrive
}

} // namespace

std::int32_t deliverable_size(const driver_record *driver) {
    std::int32_t limit = largest_payload;
    if (driver->max_datagram > 0 && driver->max_datagram - sequence_size < limit)
        limit = driver->max_datagram - sequence_size;
    return limit;
}

std::int32_t wrapper_send_rdm(conn_record *conn, const void *data, std::int32_t length) {
    wrapper_state *state = state_of(conn);
    // A message that no datagram can carry would never be acknowledged and would hold its slot of
    // the window for good; after the last sequence number nothing can be numbered.
    if (length <= 0 || length > deliverable_size(conn->driver) || state->next_send == 0 ||
        conn_liveness(state) != conn_live)
        return -1;
    if (widen(state->next_send) >= widen(state->oldest_unacked) + state->out_window ||
        !make_room_to_send(state))
        return -1;
    out_slot &slot = state->out_queue[slot_of(state->next_send, state->outqueue_size)];
    auto *packet =
        static_cast<unsigned char *>(mem_alloc(static_cast<std::size_t>(length) + sequence_size));
    if (!packet)
        return -1;
    write_data_header(packet, state->next_send);
    std::memcpy(packet + sequence_size, data, static_cast<std::size_t>(length));
    slot = out_slot{state->next_send, 0, 0, 0, length, packet};
    ++state->next_send;
    pump(conn);
    return 0;
}

std::int32_t wrapper_receive_rdm(conn_record *conn, void *buffer, std::int32_t size) {
    pump(conn);
    if (size < 0)
        return -1;
    wrapper_state *state = state_of(conn);
    in_slot *slot = next_message(state);
    if (!slot)
        return 0;
    if (slot->length > size) {
        if (size > 0)
            std::memcpy(buffer, slot->data, static_cast<std::size_t>(size));
        return -1;
    }
    std::int32_t length = slot->length;
    std::memcpy(buffer, slot->data, static_cast<std::size_t>(length));
    drop_next_message(state);
    return length;
}

std::int32_t wrapper_query_rdm(conn_record *conn) {
    pump(conn);
    const in_slot *slot = next_message(state_of(conn));
    return slot ? slot->length : 0;
}

std::int32_t wrapper_ignore_rdm(conn_record *conn) {
    pump(conn);
    wrapper_state *state = state_of(conn);
    if (!next_message(state))
        return 0;
    drop_next_message(state);
    return 1;
}

std::int32_t wrapper_conn_stats(conn_record *conn, std::int32_t *in_count,
                                std::int32_t *out_count) {
    pump(conn);
    wrapper_state *state = state_of(conn);
    if (in_count)
        *in_count = static_cast<std::int32_t>(state->held);
    if (out_count)
        *out_count =
            static_cast<std::int32_t>(widen(state->next_send) - widen(state->oldest_unacked));
    return conn_liveness(state);
}

} // namespace zanvo
