/*
 * Starting values of the winsock settings; decode_binding reads port and forceport.
 */
#include "drivers/winsock/winsock_settings.h"

namespace zanvo {

std::int32_t winsock_port = 24785;
std::int32_t winsock_forceport = 0;
std::int32_t winsock_disable = 0;

} // namespace zanvo
