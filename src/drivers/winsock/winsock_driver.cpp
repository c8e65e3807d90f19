// UDP over IPv4. Until the socket layer is in place the driver does not detect, so
// zanvo_initdriver(3) fails cleanly.
#include "drivers/builtin_drivers.h"
#include "drivers/winsock/winsock_settings.h"

namespace zanvo {

namespace {
std::int32_t not_yet() {
    return 0;
}
} // namespace

driver_record winsock_driver = {
    .name = "Winsock from Windows",
    .desc = "Internet via Winsock from Windows",
    .class_id = 1,
    .detect = not_yet,
    .read_config = winsock_read_config,
};

} // namespace zanvo
