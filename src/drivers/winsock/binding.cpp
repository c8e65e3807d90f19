#include "drivers/winsock/binding.h"

#include "drivers/winsock/address_text.h"
#include "drivers/winsock/winsock_settings.h"

namespace zanvo {

binding decode_binding(const char *text) {
    binding result{};
    if (!text)
        return result; // any address, system-chosen port, no reuse: forceport is not asked
    result.reuse = winsock_forceport != 0;
    if (*text == '+' || *text == '-') {
        result.reuse = *text == '+';
        ++text;
    }
    address_reading reading = read_address_text(text);
    result.malformed = reading.address == malformed_address;
    result.where = endpoint_of(reading, winsock_port);
    return result;
}

} // namespace zanvo
