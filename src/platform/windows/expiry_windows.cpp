#include "platform/expiry.h"

namespace zanvo::platform {

std::atomic<std::uint32_t> expiry_generation{1}; // no fork here

// No timer writes its expiry to memory here: the caller reads the performance counter.
bool expiry_open(expiry_timer *) {
    return false;
}

void expiry_close(expiry_timer *) {}

std::uint64_t expiry_arm(expiry_timer *, std::int64_t) {
    return no_expiry_mark;
}

} // namespace zanvo::platform
