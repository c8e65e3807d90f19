#include "heap/memory.h"
#include "wrapper/sequence.h"
#include "wrapper/wrapper_state.h"

namespace zanvo {

namespace {

// Slots each array starts with (the built-in window's): a conn that never hears from its peer
// holds no more, whatever its windows allow.
constexpr std::uint32_t first_slots = 16;

bool occupied(const out_slot &slot) {
    return slot.packet != nullptr;
}
bool occupied(const in_slot &slot) {
    return slot.data != nullptr;
}

std::uint32_t first_length(std::uint32_t window) {
    return window < first_slots ? window : first_slots;
}

// Grows the array of a window, whose lowest number is first, so that it holds needed slots
// (at most the window): it doubles, up to the window, and every occupied slot moves to its
// number's index in the new array. False when memory is short, with nothing changed.
template <typename Slot>
bool grow(Slot *&array, std::uint32_t &length, std::uint32_t window, std::uint64_t needed,
          std::uint32_t first) {
    if (needed <= length)
        return true;
    std::uint64_t wanted = length;
    while (wanted < needed)
        wanted *= 2;
    if (wanted > window)
        wanted = window;
    Slot *grown = mem_new_array<Slot>(static_cast<std::size_t>(wanted));
    if (!grown)
        return false;
    auto grown_length = static_cast<std::uint32_t>(wanted);
    // The numbers held lie in [first, first + length): none past the last number.
    for (std::uint64_t s = first; s < widen(first) + length && s <= UINT32_MAX; ++s) {
        auto number = static_cast<std::uint32_t>(s);
        Slot &slot = array[slot_of(number, length)];
        if (occupied(slot))
            grown[slot_of(number, grown_length)] = slot;
    }
    mem_free(array);
    array = grown;
    length = grown_length;
    return true;
}

} // namespace

std::int32_t create_queues(wrapper_state *state, const driver_record *driver) {
    const conn_settings &settings = settings_of(driver);
    // A size below 1 cannot be represented as a queue: mem_new_array refuses it like a failure.
    auto in_window =
        static_cast<std::uint32_t>(settings.inqueue_size < 0 ? 0 : settings.inqueue_size);
    auto out_window =
        static_cast<std::uint32_t>(settings.outqueue_size < 0 ? 0 : settings.outqueue_size);
    in_slot *in_queue = mem_new_array<in_slot>(first_length(in_window));
    if (!in_queue)
        return 1;
    out_slot *out_queue = mem_new_array<out_slot>(first_length(out_window));
    if (!out_queue) {
        mem_free(in_queue);
        return 1;
    }
    state->in_queue = in_queue;
    state->inqueue_size = first_length(in_window);
    state->in_window = in_window;
    state->next_expected = 1;
    state->held = 0;
    state->out_queue = out_queue;
    state->outqueue_size = first_length(out_window);
    state->out_window = out_window;
    state->oldest_unacked = 1;
    state->next_send = 1;
    state->congestion = fresh_congestion();
    return 0;
}

bool make_room_to_send(wrapper_state *state) {
    std::uint64_t held = widen(state->next_send) - widen(state->oldest_unacked);
    return grow(state->out_queue, state->outqueue_size, state->out_window, held + 1,
                state->oldest_unacked);
}

bool make_room_to_hold(wrapper_state *state, std::uint32_t sequence) {
    return grow(state->in_queue, state->inqueue_size, state->in_window,
                widen(sequence) - widen(state->next_expected) + 1, state->next_expected);
}

void release_queues(wrapper_state *state) {
    // Undelivered and unacknowledged packets belong to their slots, so they go before the arrays,
    // while the sizes still hold.
    for (std::uint32_t i = 0; i < state->inqueue_size; ++i)
        mem_free(state->in_queue[i].data);
    for (std::uint32_t i = 0; i < state->outqueue_size; ++i)
        mem_free(state->out_queue[i].packet);
    mem_free(state->in_queue);
    mem_free(state->out_queue);
    state->in_queue = nullptr;
    state->out_queue = nullptr;
    state->held = 0;
    state->inqueue_size = 0;
    state->outqueue_size = 0;
}

} // namespace zanvo
