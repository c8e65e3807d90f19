#pragma once

#include "core/driver_record.h"

#include <cstdint>
#include <cstdio>

namespace zanvo {

// The Local Host driver's read_config slot: section "localhost", whose conn keys override those
// of "conns". 1 when the section is missing.
std::int32_t local_host_read_config(driver_record *driver, std::FILE *file);

} // namespace zanvo
