#include "base/hooks.h"

#include "heap/memory.h"
#include "platform/platform.h"

namespace zanvo {

lock_hook_set lock_hooks{};
std::int32_t (*time_hook)() = nullptr;

namespace {

void spin_create(lock_handle *handle) {
    auto *word = static_cast<std::uint32_t *>(mem_alloc(sizeof(std::uint32_t)));
    if (word)
        *word = 0;
    *handle = word;
}

void spin_destroy(lock_handle handle) {
    mem_free(handle);
}

} // namespace

void default_lock(lock_handle handle) {
    spin_acquire(handle);
}
void default_unlock(lock_handle handle) {
    spin_release(handle);
}

void install_default_lock_hooks() {
    lock_hooks = lock_hook_set{spin_create, spin_destroy, default_lock, default_unlock};
}

std::int32_t default_time_hook() {
    // C++20 makes the narrowing conversion modular: the reading wraps after about 24.8 days.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::elapsed_ms()));
}

bool make_lock(lock_handle *handle) {
    *handle = nullptr;
    lock_hooks.create_lock(handle);
    return *handle != nullptr;
}

void drop_lock(lock_handle *handle) {
    if (*handle)
        lock_hooks.destroy_lock(*handle);
    *handle = nullptr;
}

} // namespace zanvo
