#include "channels/channels.h"

#include "core/hooks.h"
#include "core/memory.h"
#include "core/registry.h"

namespace zanvo {

namespace {

struct channel_entry {
    channel_record *record;
    channel_entry *next;
};

// Newest first. Guarded by channel_lock; exists from init to shutdown.
struct {
    channel_entry *head = nullptr;
    lock_handle lock = nullptr;
    bool made = false;
} channel_list;

// Unlinks the entry of a record from the list; false when the record is not in it.
bool unlink_channel(channel_record *record) {
    for (channel_entry **link = &channel_list.head; *link; link = &(*link)->next) {
        channel_entry *entry = *link;
        if (entry->record == record) {
            *link = entry->next;
            mem_free(entry);
            return true;
        }
    }
    return false;
}

} // namespace

channel_record *channel_open(std::int32_t driver_id, const char *binding) {
    lock_guard hold(channel_list.lock);
    auto *record = mem_new<channel_record>();
    auto *entry = mem_new<channel_entry>();
    if (!record || !entry) {
        mem_free(record);
        mem_free(entry);
        return nullptr;
    }
    *entry = channel_entry{record, channel_list.head};
    channel_list.head = entry;
    record->driver_id = driver_id;
    record->driver = find_driver(driver_id);
    // A driver without channel slots (a placeholder) is refused rather than called.
    if (!record->driver || !record->driver->openchannel ||
        record->driver->openchannel(record, binding) != 0) {
        unlink_channel(record);
        mem_free(record);
        return nullptr;
    }
    return record;
}

std::int32_t channel_close(channel_record *channel) {
    {
        lock_guard hold(channel_list.lock);
        if (!unlink_channel(channel))
            return 1;
    }
    if (channel->driver->closechannel)
        channel->driver->closechannel(channel);
    mem_free(channel);
    return 0;
}

std::int32_t channel_assign_target(channel_record *channel, const char *target) {
    copy_text(channel->target, target);
    return channel->driver->assigntarget(channel);
}

const char *channel_local_address(channel_record *channel) {
    return channel ? channel->local_address : nullptr;
}

bool channel_list_create() {
    channel_list.head = nullptr;
    channel_list.made = make_lock(&channel_list.lock);
    return channel_list.made;
}

void channel_list_close_all() {
    if (!channel_list.made)
        return;
    while (channel_list.head)
        channel_close(channel_list.head->record);
    drop_lock(&channel_list.lock);
    channel_list.made = false;
}

std::int32_t channel_count() {
    lock_guard hold(channel_list.lock);
    std::int32_t count = 0;
    for (channel_entry *entry = channel_list.head; entry; entry = entry->next)
        ++count;
    return count;
}

} // namespace zanvo
