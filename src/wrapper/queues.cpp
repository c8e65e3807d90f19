#include "heap/memory.h"
#include "wrapper/wrapper_state.h"

namespace zanvo {

std::int32_t create_queues(wrapper_state *state, const driver_record *driver) {
    const conn_settings &settings = settings_of(driver);
    // A size below 1 cannot be represented as a queue: mem_new_array refuses it like a failure.
    auto in_count = static_cast<std::size_t>(settings.inqueue_size < 0 ? 0 : settings.inqueue_size);
    auto out_count =
        static_cast<std::size_t>(settings.outqueue_size < 0 ? 0 : settings.outqueue_size);
    in_slot *in_queue = mem_new_array<in_slot>(in_count);
    if (!in_queue)
        return 1;
    out_slot *out_queue = mem_new_array<out_slot>(out_count);
    if (!out_queue) {
        mem_free(in_queue);
        return 1;
    }
    state->in_queue = in_queue;
    state->inqueue_size = static_cast<std::uint32_t>(in_count);
    state->next_expected = 1;
    state->held = 0;
    state->out_queue = out_queue;
    state->outqueue_size = static_cast<std::uint32_t>(out_count);
    state->oldest_unacked = 1;
    state->next_send = 1;
    return 0;
}

void release_queues(wrapper_state *state) {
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
