#include "drivers/local_host/local_host.h"

#include "base/hooks.h"
#include "base/text.h"
#include "channels/channel_record.h"
#include "config/config_document.h"
#include "config/config_values.h"
#include "drivers/builtin_drivers.h"
#include "heap/memory.h"

#include <atomic>
#include <cstring>

namespace zanvo {

std::int32_t local_host_disable = 0;

std::int32_t read_port_text(const char *text) {
    if (*text == '\0')
        return 0;
    if (*text == ':')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    std::int64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > INT32_MAX)
            return -1;
    }
    return static_cast<std::int32_t>(number);
}

namespace {

// Guarded by loopback_lock: the port list, every field of every port, next_auto_port.
loopback_port *port_list = nullptr;
lock_handle loopback_lock = nullptr;
// Only ever grows, across shutdown and a new init: a freed number below it is not reused.
std::int32_t next_auto_port = 1;

std::int32_t next_slot(std::int32_t index) {
    return index == local_host_ring_slots - 1 ? 0 : index + 1;
}

loopback_port *find_port(std::int32_t number) {
    for (loopback_port *port = port_list; port; port = port->next) {
        if (port->number == number)
            return port;
    }
    return nullptr;
}

// The next free number from the counter on; -1 if the counter would leave the 32-bit range.
std::int32_t auto_number() {
    while (find_port(next_auto_port)) {
        if (next_auto_port == INT32_MAX)
            return -1;
        ++next_auto_port;
    }
    return next_auto_port;
}

loopback_port *acquire_port(std::int32_t number) {
    if (loopback_port *port = find_port(number)) {
        ++port->refcount;
        return port;
    }
    auto *port = mem_new<loopback_port>();
    if (!port)
        return nullptr;
    port->number = number;
    port->refcount = 1;
    port->next = port_list;
    port_list = port;
    return port;
}

// Drops one count of a port; the last one frees it with whatever datagrams still wait in it.
void release_port(loopback_port *port) {
    for (loopback_port **link = &port_list; *link; link = &(*link)->next) {
        if (*link != port)
            continue;
        if (--port->refcount == 0) {
            *link = port->next;
            mem_free(port);
        }
        return;
    }
}

void free_all_ports() {
    while (port_list) {
        loopback_port *next = port_list->next;
        mem_free(port_list);
        port_list = next;
    }
}

// The ring indexes change only under loopback_lock, but receive and query first glance at them
// without it: an empty queue, what a polling receiver meets most, then costs no lock. So every
// write of an index and the glance are atomic; a datagram stored during the glance is simply
// found by the next call, as if the call had come a moment earlier.
void store_index(std::int32_t &index, std::int32_t value) {
    std::atomic_ref<std::int32_t>(index).store(value, std::memory_order_relaxed);
}

bool looks_empty(loopback_port *port) {
    return std::atomic_ref<std::int32_t>(port->read_index).load(std::memory_order_relaxed) ==
           std::atomic_ref<std::int32_t>(port->write_index).load(std::memory_order_relaxed);
}

loopback_channel *state_of(channel_record *channel) {
    return static_cast<loopback_channel *>(channel->driver_data);
}

std::int32_t detect_driver() {
    return local_host_disable ? 0 : 2;
}

std::int32_t init_driver() {
    free_all_ports();
    return make_lock(&loopback_lock) ? 0 : 1;
}

std::int32_t exit_driver() {
    {
        lock_guard hold(loopback_lock);
        free_all_ports();
    }
    drop_lock(&loopback_lock);
    return 0;
}

std::int32_t open_channel(channel_record *channel, const char *binding) {
    if (!loopback_lock) // the driver was never initialised
        return -1;
    loopback_port *port;
    {
        lock_guard hold(loopback_lock);
        std::int32_t number = binding ? read_port_text(binding) : auto_number();
        if (number < 0)
            return -1;
        port = acquire_port(number);
    }
    if (!port)
        return -1;
    write_decimal(channel->local_address, port->number);
    auto *state = mem_new<loopback_channel>();
    if (!state) {
        lock_guard hold(loopback_lock);
        release_port(port);
        return -1;
    }
    *state = loopback_channel{port, -1};
    channel->driver_data = state;
    return 0;
}

std::int32_t close_channel(channel_record *channel) {
    loopback_channel *state = state_of(channel);
    {
        lock_guard hold(loopback_lock);
        release_port(state->own_port);
    }
    mem_free(state);
    return 0;
}

std::int32_t assign_target(channel_record *channel) {
    lock_guard hold(loopback_lock);
    std::int32_t number = read_port_text(channel->target);
    if (number < 0)
        return -1;
    state_of(channel)->target_port = number;
    return 0;
}

std::int32_t send_datagram(channel_record *channel, const void *data, std::int32_t length) {
    if (length < 0 || length > local_host_max_datagram)
        return -1;
    loopback_channel *state = state_of(channel);
    lock_guard hold(loopback_lock);
    loopback_port *target = find_port(state->target_port);
    if (!target)
        return 0; // nobody bound there: dropped
    std::int32_t slot = next_slot(target->write_index);
    if (slot == target->read_index)
        return 0; // ring full: dropped
    store_index(target->write_index, slot);
    loopback_packet &packet = target->ring[slot];
    packet.sender = state->own_port->number;
    packet.length = length;
    if (length > 0)
        copy_bytes(packet.data, data, static_cast<std::size_t>(length));
    return 0;
}

std::int32_t receive_datagram(channel_record *channel, void *buffer, std::int32_t maximum,
                              char *sender) {
    if (maximum < 0)
        return -1;
    loopback_port *own = state_of(channel)->own_port;
    if (looks_empty(own))
        return -1;
    lock_guard hold(loopback_lock);
    if (own->read_index == own->write_index)
        return -1;
    store_index(own->read_index, next_slot(own->read_index));
    const loopback_packet &packet = own->ring[own->read_index];
    std::int32_t copied = packet.length < maximum ? packet.length : maximum;
    if (copied > 0)
        copy_bytes(buffer, packet.data, static_cast<std::size_t>(copied));
    if (sender) // at most 10 digits and the terminator
        write_decimal(sender, packet.sender);
    return copied;
}

std::int32_t query(channel_record *channel) {
    loopback_port *own = state_of(channel)->own_port;
    if (looks_empty(own))
        return 0;
    lock_guard hold(loopback_lock);
    return own->read_index != own->write_index ? 1 : 0;
}

// The read_config slot: the driver's own key of "localhost", whose conn keys (conn_section)
// override those of "conns".
std::int32_t read_config(driver_record *, config_document *document) {
    for (config_entry &entry : entries_of(*document, find_section(*document, "localhost")))
        if (key_is(entry, "disable"))
            local_host_disable = config_switch(entry.value);
    return 1;
}

} // namespace

driver_record local_host_driver = {
    .name = "Local Host",
    .desc = "Local Host driver",
    .class_id = class_local,
    .detect = detect_driver,
    .init = init_driver,
    .exit = exit_driver,
    .openchannel = open_channel,
    .closechannel = close_channel,
    .assigntarget = assign_target,
    .send = send_datagram,
    .receive = receive_datagram,
    .query = query,
    .read_config = read_config,
    .conn_section = "localhost",
    .max_datagram = local_host_max_datagram,
};

} // namespace zanvo
