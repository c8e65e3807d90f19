// channel_record: one open channel. The handle the host holds is the record's address.
#pragma once

#include "base/driver_record.h"
#include "base/text.h"

#include <cstdint>

// The texts come last: every send and receive reads the fields before them, which then share one
// cache line.
struct zanvo_channel {
    std::int32_t driver_id;
    zanvo::driver_record *driver;
    void *driver_data;                             // owned by the driver
    char target[zanvo::address_field_size];        // written by assigntarget, read by the driver
    char local_address[zanvo::address_field_size]; // written by the driver's openchannel
};
