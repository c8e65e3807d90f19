// Local Host addresses are port numbers written as decimal text: '7' or ':7'.
#pragma once

#include <cstdint>

namespace zanvo {

// The port number a text names, or -1 when the text is refused. The empty text is port 0; one
// leading ':' is skipped; then a decimal digit must follow, and the run of digits is the number
// (whatever follows it is ignored). A number beyond the 32-bit signed range is refused.
std::int32_t read_port_text(const char *text);

} // namespace zanvo
