// The Wrapper driver: conns built out of any driver's channels. Registration copies its conn
// slots into every driver that has no openconn of its own; it is never registered itself.
#pragma once

#include "base/driver_record.h"

namespace zanvo {

extern driver_record wrapper_driver;

// The id the next connect takes starts at a random value in each load of the module: init calls
// this every time, and it seeds the counter the first time.
void seed_connect_ids();

} // namespace zanvo
