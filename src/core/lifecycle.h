// The library's life cycle: init builds the hooks, sets, registry and lists; initdriver detects
// and initialises one driver; shutdown tears everything down again.
#pragma once

#include "core/driver_set.h"

#include <cstdint>

namespace zanvo {

extern std::int32_t library_initialised;
extern std::int32_t exit_hook_registered;
extern driver_set registered_set;
extern driver_set detected_set;
extern driver_set initialised_set;
extern driver_set last_detected_set;

// The process's at-exit registration: 0 when it accepted the hook. The default accepts the hook
// and never runs it, so the library is torn down only by zanvo_shutdown.
using exit_registration_fn = std::int32_t (*)(void (*hook)());
extern exit_registration_fn exit_registration;

std::int32_t library_init();
std::int32_t library_shutdown();
std::int32_t library_initdriver(std::int32_t number);

driver_set detect_drivers(driver_set wanted);
driver_set init_drivers(driver_set wanted);
void exit_drivers();

} // namespace zanvo
