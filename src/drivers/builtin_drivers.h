// The nine built-in driver records, registered by library init under the numbers noted.
#pragma once

#include "base/driver_record.h"

namespace zanvo {

extern driver_record no_network_driver;       // 1
extern driver_record winsock_dos_driver;      // 2, placeholder
extern driver_record udp_driver;              // 3, UDP
extern driver_record berkeley_sockets_driver; // 4, placeholder
extern driver_record ipx_dos_driver;          // 5, placeholder
extern driver_record serial_dos_driver;       // 6, placeholder
extern driver_record serial_linux_driver;     // 7, placeholder
extern driver_record serial_beos_driver;      // 8, placeholder
extern driver_record local_host_driver;       // 9, in-process

// A read_config slot for drivers that have nothing to read.
std::int32_t read_nothing(driver_record *driver, config_document *document);

} // namespace zanvo
