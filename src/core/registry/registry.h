// The driver registry: driver numbers mapped to their static driver_records, newest first.
#pragma once

#include "core/base/driver_record.h"

#include <cstdint>

namespace zanvo {

struct registry_entry {
    std::int32_t number;
    driver_record *driver;
    registry_entry *next;
};

// Registers a driver (number 0: the first free one of 8-15). Gives the number, or 0 on failure.
std::int32_t register_driver(std::int32_t number, driver_record *driver);
// The driver of the newest entry with exactly this number, or null.
driver_record *find_driver(std::int32_t number);
// The driver that channels and conns open on: registered and initialised since the last init.
// Null for a driver that was not initialised, so that no system's transport happens to work
// without its start-up (sockets need none on POSIX, Windows Sockets need theirs).
driver_record *find_initialised_driver(std::int32_t number);
void free_registry();
// Gives the Wrapper driver's conn slots to a driver that has no openconn of its own.
void install_wrapper_slots(driver_record *driver);
// Registers the nine built-in drivers under 1-9; false when one of them could not be registered.
bool register_builtin_drivers();

} // namespace zanvo
