// The conn keys and the Wrapper driver's read_conn_config slot, which reads them into a driver's
// own conn_settings record. Every conn setting is one row of conn_keys: its key, its field, its
// value form and what its value can mean; a value outside that is refused (the setting keeps
// what it had) and the reading's listener is told with the line.
#pragma once

#include "base/driver_record.h"
#include "config/config_document.h"
#include "config/config_values.h"

#include <cstddef>
#include <cstdint>

namespace zanvo {

// The widest window a conn can be given. Each slot costs about 40 bytes in both queues of every
// conn (docs/configuration.md); 2^16 of them are 2.6 MB a conn, past which openconn would start
// to fail for want of memory rather than do what the host meant.
inline constexpr std::int32_t largest_queue_size = 65536;
// The longest resend rate: an hour. Beyond it a packet is no longer "resent" in any sense a game
// can use, and the library clock's 32-bit differences stay far from their limit.
inline constexpr std::int32_t longest_resend_rate = 3600000;

// The shortest conn_keepalive and conn_timeout in ms; shorter values are raised to it.
inline constexpr std::int32_t liveness_shortest = 100;

enum class conn_key_form {
    integer,    // the integer within range
    queue_size, // the integer within range, raised to the next power of two (0 gives 1)
    flag,       // a switch: every value means on or off
    own,        // read by the key's own reading, which gives every value a meaning
};

struct conn_key {
    const char *name;
    std::int32_t conn_settings::*field;
    conn_key_form form;
    integer_range range; // integer and queue_size only
    // Where the lowest value depends on a switch of the same settings (the resend rate under
    // adaptive resends): the lowest for those settings; null: range.lowest.
    std::int32_t (*lowest_for)(const conn_settings &settings);
    std::int32_t (*own_reading)(const char *value) = nullptr; // the form own
};

extern const conn_key conn_keys[];
extern const std::size_t conn_key_count;

// Gives the driver a conn_settings record of its own (a copy of the defaults) if it has none
// yet, then reads the conn keys of "conns" and over them those of section (null, or "conns"
// itself: "conns" alone). A range that depends on a switch is taken with the switch as both
// sections leave it, so that "conns" may set the rate and the driver's section turn adaptive
// resends on. 1 when read (a missing section reads nothing); 0 when the record cannot be made:
// nothing is read and document.out_of_memory is set. The record is never freed: it belongs to the
// static driver record for the life of the module.
std::int32_t read_conn_config(driver_record *driver, config_document *document,
                              const char *section);

} // namespace zanvo
