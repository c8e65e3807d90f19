#include "channels/channels.h"

#include "base/hooks.h"
#include "base/record_list.h"
#include "heap/memory.h"
#include "registry/registry.h"

namespace zanvo {

namespace {
// Open channels, newest first; guarded by channel_lock, its lock. Exists from init to shutdown.
record_list<channel_record> channel_list;
} // namespace

namespace {

// Makes a record in the list and has the driver open it; opening is one of the driver's slots
// with the record's driver already set. Null when either fails, with nothing left behind.
template <typename Open> channel_record *open_record(std::int32_t driver_id, Open open) {
    lock_guard hold(channel_list.lock());
    auto *record = mem_new<channel_record>();
    if (!record || !channel_list.push_front(record)) {
        mem_free(record);
        return nullptr;
    }
    record->driver_id = driver_id;
    record->driver = find_initialised_driver(driver_id);
    // A driver without channel slots (a placeholder) is refused rather than called.
    if (!record->driver || !record->driver->openchannel || open(record) != 0) {
        channel_list.unlink(record);
        mem_free(record);
        return nullptr;
    }
    return record;
}

} // namespace

channel_record *channel_open(std::int32_t driver_id, const char *binding) {
    return open_record(driver_id, [binding](channel_record *record) {
        return record->driver->openchannel(record, binding);
    });
}

channel_record *channel_open_peer(channel_record *listening, const char *peer_address) {
    return open_record(listening->driver_id, [=](channel_record *record) {
        const driver_record *driver = record->driver;
        return driver->open_peer_channel
                   ? driver->open_peer_channel(record, listening, peer_address)
                   : driver->openchannel(record, nullptr);
    });
}

std::int32_t channel_close(channel_record *channel) {
    {
        lock_guard hold(channel_list.lock());
        if (!channel_list.unlink(channel))
            return 1;
    }
    if (channel->driver->closechannel)
        channel->driver->closechannel(channel);
    mem_free(channel);
    return 0;
}

std::int32_t channel_listen(channel_record *channel, const listen_rules *rules) {
    return channel->driver->listen_channel ? channel->driver->listen_channel(channel, rules) : 0;
}

std::int32_t channel_assign_target(channel_record *channel, const char *target) {
    copy_text(channel->target, target);
    return channel->driver->assigntarget(channel);
}

const char *channel_local_address(channel_record *channel) {
    return channel ? channel->local_address : nullptr;
}

bool channel_list_create() {
    return channel_list.create();
}

void channel_list_close_all() {
    if (!channel_list.made())
        return;
    while (channel_record *newest = channel_list.first())
        channel_close(newest);
    channel_list.destroy();
}

std::int32_t channel_count() {
    lock_guard hold(channel_list.lock());
    return channel_list.count();
}

} // namespace zanvo
