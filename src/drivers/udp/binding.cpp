/*
 * Peels the prefixes off a binding text in a fixed order, then leaves the rest to the address
 * reader; an '=' after the sign therefore makes the address malformed.
 */
#include "drivers/udp/binding.h"

#include "drivers/udp/address_text.h"
#include "drivers/udp/udp_settings.h"

namespace zanvo {

binding decode_binding(const char *text) {
    binding result{};
    if (!text)
        return result; // any address, system-chosen port, no reuse: forceport is not asked
    if (*text == '=') {
        result.one_port = true;
        ++text;
    }
    result.reuse = udp_forceport != 0;
    if (*text == '+' || *text == '-') {
        // An explicit sign overrides the forceport setting.
        result.reuse = *text == '+';
        ++text;
    }
    address_reading reading = read_address_text(text);
    result.malformed = reading.address == malformed_address;
    result.where = endpoint_of(reading, udp_port);
    return result;
}

} // namespace zanvo
