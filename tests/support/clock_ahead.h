// The library clock moved a resend interval ahead while a scope lasts, so that the first packets
// of a conn go out at once rather than after the first second since the library was loaded.
#pragma once

#include "base/hooks.h"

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

} // namespace zanvo::test
