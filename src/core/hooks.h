// The lock and time hooks: every lock of the library and every time reading goes through them.
#pragma once

#include <cstdint>

namespace zanvo {

using lock_handle = void *;

struct lock_hook_set {
    void (*create_lock)(lock_handle *handle); // makes a free lock; stores null when out of memory
    void (*destroy_lock)(lock_handle handle);
    void (*lock)(lock_handle handle);
    void (*unlock)(lock_handle handle);
};

extern lock_hook_set lock_hooks;
extern std::int32_t (*time_hook)();

// Installs all four default lock hooks together (a spin lock on one heap word).
void install_default_lock_hooks();
// Milliseconds since the module was loaded, as the low 32 bits of the count.
std::int32_t default_time_hook();

// Makes a lock through the hooks; false (and a null handle) when it could not be made.
bool make_lock(lock_handle *handle);
// Destroys a lock made by make_lock, if there is one, and clears the handle.
void drop_lock(lock_handle *handle);

// Holds a lock for the life of the scope.
class lock_guard {
  public:
    explicit lock_guard(lock_handle handle) : handle_(handle) { lock_hooks.lock(handle_); }
    ~lock_guard() { lock_hooks.unlock(handle_); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;

  private:
    lock_handle handle_;
};

} // namespace zanvo
