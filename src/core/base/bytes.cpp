/*
 * Wraps memcpy, so the two ranges must not overlap.
 */
#include "core/base/bytes.h"

#include <cstring>

namespace zanvo {

void copy_bytes(void *destination, const void *source, std::size_t count) {
    std::memcpy(destination, source, count);
}

} // namespace zanvo
