#include "base/hooks.h"

#include "heap/memory.h"
#include "platform/platform.h"

namespace zanvo {

lock_hook_set lock_hooks{};
std::int32_t (*time_hook)() = nullptr;

namespace {

// Every default lock, in a list that a fork walks: the forking thread takes them all before the
// fork and gives them back after it, in the parent and in the child, so that no child begins with
// a lock held by a thread it does not have (which it would wait for for ever). The handle is the
// address of word.
struct spin_lock {
    std::uint32_t word;
    spin_lock *next;
    spin_lock *previous;
};

// Guards the list; taken by nothing else, so it nests inside every lock.
std::uint32_t list_word = 0;
spin_lock *spin_locks = nullptr;

bool try_acquire(std::uint32_t *word) {
    std::uint32_t expected = 0;
    return std::atomic_ref<std::uint32_t>(*word).compare_exchange_strong(
        expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void release_until(spin_lock *end) {
    for (spin_lock *lock = spin_locks; lock != end; lock = lock->next)
        spin_release(&lock->word);
}

// Takes every lock without waiting on any: where one is held, gives back those taken and tries
// again, so that a holder waiting for one of them goes on (the locks nest in an order that this
// walk does not know).
void before_fork() {
    for (;;) {
        spin_acquire(&list_word);
        spin_lock *lock = spin_locks;
        while (lock && try_acquire(&lock->word))
            lock = lock->next;
        if (!lock)
            return;
        release_until(lock);
        spin_release(&list_word);
        platform::yield_thread();
    }
}

void after_fork() {
    release_until(nullptr);
    spin_release(&list_word);
}

std::atomic<std::uint32_t> forks{0};

void after_fork_in_child() {
    forks.fetch_add(1, std::memory_order_relaxed);
    after_fork();
}

void spin_create(lock_handle *handle) {
    auto *lock = static_cast<spin_lock *>(mem_alloc(sizeof(spin_lock)));
    *handle = lock;
    if (!lock)
        return;
    lock->word = 0;
    lock->previous = nullptr;
    spin_acquire(&list_word);
    lock->next = spin_locks;
    if (spin_locks)
        spin_locks->previous = lock;
    spin_locks = lock;
    spin_release(&list_word);
}

void spin_destroy(lock_handle handle) {
    auto *lock = static_cast<spin_lock *>(handle);
    spin_acquire(&list_word);
    if (lock->previous)
        lock->previous->next = lock->next;
    else
        spin_locks = lock->next;
    if (lock->next)
        lock->next->previous = lock->previous;
    spin_release(&list_word);
    mem_free(lock);
}

} // namespace

void default_lock(lock_handle handle) {
    spin_acquire(handle);
}
void default_unlock(lock_handle handle) {
    spin_release(handle);
}

void watch_forks() {
    static bool watching = false; // init runs on one thread, before any other call
    if (!watching)
        platform::on_fork(before_fork, after_fork, after_fork_in_child);
    watching = true;
}

std::uint32_t fork_generation() {
    return forks.load(std::memory_order_relaxed);
}

void install_default_lock_hooks() {
    watch_forks();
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
