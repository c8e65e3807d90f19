// Binding texts of this driver: an optional '+' (address reuse on) or '-' (off) followed by an
// address text; no binding at all means any address and a port the system chooses.
#pragma once

#include "platform/sockets.h"

namespace zanvo {

struct binding {
    platform::ipv4_endpoint where;
    bool reuse;
    bool malformed; // the address part is not an address; the bind is to fail
};

// Decodes a binding with the driver's current port and forceport settings.
binding decode_binding(const char *text);

} // namespace zanvo
