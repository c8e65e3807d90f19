// Checks on driver records shared by several tests.
#pragma once

#include "base/driver_record.h"
#include "wrapper/wrapper_driver.h"

namespace zanvo::test {

// True when the record carries the Wrapper driver's conn slots (the eleven and read_conn_config).
inline bool has_wrapper_slots(const driver_record &d) {
    return d.conns == wrapper_driver.conns;
}

} // namespace zanvo::test
