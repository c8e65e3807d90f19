// The driver registry: driver numbers mapped to their static driver_records, newest first, and
// the sets of registered, detected and initialised drivers. Made by init and freed by shutdown.
#pragma once

#include "base/driver_record.h"
#include "registry/driver_set.h"

#include <cstdint>

namespace zanvo {

struct registry_entry {
    std::int32_t number;
    driver_record *driver;
    registry_entry *next;
};

// Makes the driver sets and the class sets, and keeps conn_slots: the record whose conn slots
// registration gives to every driver without an openconn of its own. False when a set could not
// be made.
bool create_registry(const driver_record *conn_slots);
// Frees every entry and set; tolerates parts that create_registry never made.
void free_registry();

// The driver sets (null outside init..shutdown): the registered drivers, those detected since
// init, those initialised and not yet exited, and those the latest detection pass found. The
// registry fills the first; the life cycle the others.
driver_set registered_drivers();
driver_set detected_drivers();
driver_set initialised_drivers();
driver_set last_detected_drivers();

// Registers a driver (number 0: the first free one of 8-15). Gives the number, or 0 on failure.
std::int32_t register_driver(std::int32_t number, driver_record *driver);
// The driver of the newest entry with exactly this number, or null.
driver_record *find_driver(std::int32_t number);
// The driver that channels and conns open on: registered and initialised since the last init.
// Null for a driver that was not initialised, so that no system's transport happens to work
// without its start-up (sockets need none on POSIX, Windows Sockets need theirs).
driver_record *find_initialised_driver(std::int32_t number);
// Gives the kept conn slots to a driver that has no openconn of its own.
void install_conn_slots(driver_record *driver);

} // namespace zanvo
