// Placeholders for platforms this library does not carry: they never detect, so they are never
// initialised and have no channel slots.
#include "drivers/builtin_drivers.h"

namespace zanvo {

namespace {
std::int32_t never_detect() {
    return 0;
}

constexpr driver_record placeholder(const char *name, std::int32_t class_id) {
    driver_record record{};
    record.name = name;
    record.desc = "Dummy driver";
    record.class_id = class_id;
    record.detect = never_detect;
    record.read_config = read_nothing;
    return record;
}
} // namespace

std::int32_t read_nothing(driver_record *, config_document *) {
    return 0;
}

driver_record winsock_dos_driver = placeholder("Winsock from DOS", class_internet);
driver_record berkeley_sockets_driver = placeholder("Berkeley Sockets", class_internet);
driver_record ipx_dos_driver = placeholder("IPX from DOS", class_ipx);
driver_record serial_dos_driver = placeholder("Serial ports in DOS", class_serial);
driver_record serial_linux_driver = placeholder("Serial ports in Linux", class_serial);
driver_record serial_beos_driver = placeholder("Serial ports in BeOS", class_serial);

} // namespace zanvo
