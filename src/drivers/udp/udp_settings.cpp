// The UDP driver's settings and its read_config slot. Its own keys stand in "internet";
// "winsock_win" may switch the driver off over what "internet" said.
#include "drivers/udp/udp_settings.h"

#include "config/config_values.h"

namespace zanvo {

std::int32_t udp_port = 24785;
std::int32_t udp_forceport = 0;
std::int32_t udp_disable = 0;
std::int32_t udp_oneport = 0;

namespace {
// 0 keeps the port as it was; beyond 65535 a port would wrap round to another one.
constexpr integer_range port_range{0, 1, 65535, "1 to 65535; 0 keeps the port"};
} // namespace

std::int32_t udp_read_config(driver_record *driver, config_document *document) {
    for (config_entry &entry : entries_of(*document, find_section(*document, "internet"))) {
        if (key_is(entry, "port")) {
            std::int32_t port = 0;
            if (!config_integer_in(entry.value, port_range, &port))
                refuse_value(*document, entry, driver, port_range.text);
            else if (port != 0)
                udp_port = port;
        } else if (key_is(entry, "forceport")) {
            udp_forceport = config_integer(entry.value);
        } else if (key_is(entry, "disable")) {
            udp_disable = config_switch(entry.value);
        } else if (key_is(entry, "oneport")) {
            udp_oneport = config_switch(entry.value);
        }
    }
    for (config_entry &entry : entries_of(*document, find_section(*document, "winsock_win")))
        if (key_is(entry, "disable"))
            udp_disable = config_switch(entry.value);
    return 1;
}

} // namespace zanvo
