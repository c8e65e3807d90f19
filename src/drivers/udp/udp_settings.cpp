// The UDP driver's settings and its read_config slot. Its own keys stand in "internet";
// "winsock_win" may switch the driver off over what "internet" said; the conn keys of "internet"
// override "conns".
#include "drivers/udp/udp_settings.h"

#include "config/config_file.h"
#include "config/config_values.h"

#include <cstring>

namespace zanvo {

std::int32_t udp_port = 24785;
std::int32_t udp_forceport = 0;
std::int32_t udp_disable = 0;
std::int32_t udp_oneport = 0;

std::int32_t udp_read_config(driver_record *driver, std::FILE *file) {
    const char *key = nullptr;
    const char *value = nullptr;
    if (find_section(file, "internet") == 0) {
        while (read_key(file, &key, &value) == 0) {
            if (std::strcmp(key, "port") == 0) {
                if (std::int32_t port = config_integer(value); port != 0)
                    udp_port = port;
            } else if (std::strcmp(key, "forceport") == 0) {
                udp_forceport = config_integer(value);
            } else if (std::strcmp(key, "disable") == 0) {
                udp_disable = config_switch(value);
            } else if (std::strcmp(key, "oneport") == 0) {
                udp_oneport = config_switch(value);
            }
        }
    }
    if (find_section(file, "winsock_win") == 0) {
        while (read_key(file, &key, &value) == 0) {
            if (std::strcmp(key, "disable") == 0)
                udp_disable = config_switch(value);
        }
    }
    return driver->conns.read_conn_config ? driver->conns.read_conn_config(driver, file, "internet")
                                          : 0;
}

} // namespace zanvo
