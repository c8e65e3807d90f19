// The Wrapper driver: conns built out of any driver's channels. Registration copies its conn
// slots into every driver that has no openconn of its own; it is never registered itself.
#pragma once

#include "core/base/driver_record.h"

namespace zanvo {

extern driver_record wrapper_driver;

} // namespace zanvo
