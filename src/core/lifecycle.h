// The library's life cycle: init builds the hooks, sets, registry and lists; initdriver detects
// and initialises one driver; shutdown tears everything down again.
#pragma once

#include "zanvo.h"

#include <cstdint>

namespace zanvo {

inline constexpr std::int32_t init_settings_unreadable = ZANVO_INIT_SETTINGS_UNREADABLE;

std::int32_t library_init();
std::int32_t library_shutdown();
std::int32_t library_initdriver(std::int32_t number);

// True from the start of an init that found the library uninitialised until the end of the next
// shutdown. Every export but init and shutdown asks it first, so it is one relaxed load: init and
// shutdown never overlap another call.
bool library_is_initialised();

// True once the exit registration has accepted the exit hook; never reset, so the hook is
// registered at most once per process.
bool exit_hook_registered();

// The process's at-exit registration: 0 when it accepted the hook. The default accepts the hook
// and never runs it, so the library is torn down only by zanvo_shutdown.
using exit_registration_fn = std::int32_t (*)(void (*hook)());

// Test seam: puts in another registration and registered flag, and gives back the previous pair.
struct exit_registration_seam {
    exit_registration_fn registration;
    bool hook_registered;
};
exit_registration_seam replace_exit_registration(exit_registration_seam replacement);

} // namespace zanvo
