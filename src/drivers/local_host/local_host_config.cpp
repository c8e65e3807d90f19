/*
 * Reads the driver's own key from the localhost section, then passes the open file on for the conn
 * keys.
 */
#include "drivers/local_host/local_host_config.h"

#include "config/config_file.h"
#include "config/config_values.h"
#include "drivers/local_host/local_host.h"

#include <cstring>

namespace zanvo {

std::int32_t local_host_read_config(driver_record *driver, std::FILE *file) {
    if (find_section(file, "localhost") != 0)
        return 1;
    const char *key = nullptr;
    const char *value = nullptr;
    // Other keys are skipped, and a repeated disable overrides the earlier one.
    while (read_key(file, &key, &value) == 0) {
        if (std::strcmp(key, "disable") == 0)
            local_host_disable = config_switch(value);
    }
    return driver->read_conn_config ? driver->read_conn_config(driver, file, "localhost") : 0;
}

} // namespace zanvo
