// Binding texts of this driver: an optional '=' (the channel's socket is shared by the conns it
// accepts once a conn listens on it), then an optional '+' (address reuse on) or '-' (off),
// then an address text; no binding at all means any address and a port the system chooses.
#pragma once

#include "platform/sockets.h"

namespace zanvo {

struct binding {
    platform::ipv4_endpoint where;
    bool reuse;
    bool malformed; // the address part is not an address; the bind is to fail
    bool one_port;  // began with '='
};

// Decodes a binding with the driver's current port and forceport settings.
binding decode_binding(const char *text);

} // namespace zanvo
