#include "drivers/udp/udp_settings.h"

namespace zanvo {

std::int32_t udp_port = 24785;
std::int32_t udp_forceport = 0;
std::int32_t udp_disable = 0;

} // namespace zanvo
