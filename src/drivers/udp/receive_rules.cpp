#include "drivers/udp/receive_rules.h"

namespace zanvo {

constinit thread_local const void *came_back_empty = nullptr;

} // namespace zanvo
