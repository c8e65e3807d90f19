#include "platform/expiry.h"

namespace zanvo::platform {

// No timer writes its expiry to memory here: the caller reads the performance counter.
bool expiry_open(expiry_timer *) {
    return false;
}

void expiry_close(expiry_timer *) {}

std::uint64_t expiry_arm(expiry_timer *, std::int64_t) {
    return no_expiry_mark;
}

bool expiry_unexpired(const expiry_timer *, std::uint64_t) {
    return false;
}

} // namespace zanvo::platform
