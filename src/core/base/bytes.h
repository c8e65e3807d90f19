// Copies datagram bytes through the C library's memcpy. Kept out of line: where the compiler can
// bound the length (a datagram of at most 512 bytes) it otherwise inlines a string instruction
// whose start-up costs more than the whole copy of a small datagram.
#pragma once

#include <cstddef>

namespace zanvo {

void copy_bytes(void *destination, const void *source, std::size_t count);

} // namespace zanvo
