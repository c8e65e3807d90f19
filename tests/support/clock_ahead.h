// The library clock moved a resend interval ahead while a scope lasts, so that the first packets
// of a conn go out at once rather than after the first second since the library was loaded.
#pragma once

#include "base/hooks.h"
#include "platform/platform.h"

#include <cstdint>

namespace zanvo::test {

inline std::int32_t clock_ahead() {
    return default_time_hook() + 10000;
}

class clock_ahead_scope {
  public:
    // Made before zanvo_init, the hook stays through it (init keeps a hook already set).
    clock_ahead_scope() : saved_(time_hook) { time_hook = clock_ahead; }
    ~clock_ahead_scope() { time_hook = saved_; }
    clock_ahead_scope(const clock_ahead_scope &) = delete;
    clock_ahead_scope &operator=(const clock_ahead_scope &) = delete;

  private:
    std::int32_t (*saved_)();
};

// The platform clock under the default time hook moved on while a scope lasts, so that a test
// can drive the library clock past 2^31 milliseconds; put back when the scope ends.
class platform_clock_moved {
  public:
    platform_clock_moved() = default;
    ~platform_clock_moved() { platform::advance_elapsed_ms(-moved_); }
    platform_clock_moved(const platform_clock_moved &) = delete;
    platform_clock_moved &operator=(const platform_clock_moved &) = delete;

    // From now on the platform clock reads about ms (and goes on from there).
    void set_to(std::int64_t ms) { move_by(ms - platform::elapsed_ms()); }
    void move_by(std::int64_t ms) {
        platform::advance_elapsed_ms(ms);
        moved_ += ms;
    }

  private:
    std::int64_t moved_ = 0;
};

} // namespace zanvo::test
