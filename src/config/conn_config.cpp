/*
 * Fills a driver's conn settings from the document: each entry is matched to a table row, and its
 * value is stored through that row's member pointer. read_conn_config walks the entries of "conns"
 * and then those of the driver's own section, twice. The first walk settles the flags in a scratch
 * copy; the second writes the driver's record and judges ranges against that copy. Later entries
 * overwrite earlier ones, so the driver's section wins over "conns".
 */
#include "config/conn_config.h"

#include "heap/memory.h"

#include <cstring>

namespace zanvo {

namespace {

// conn_keepalive and conn_timeout: 0 (or less) off; otherwise at least liveness_shortest ms, so
// that no setting makes a conn send a keep-alive at every pump or give up within a round trip.
std::int32_t liveness_milliseconds(const char *value) {
    std::int32_t ms = config_integer(value);
    if (ms <= 0)
        return 0;
    return ms < liveness_shortest ? liveness_shortest : ms;
}

// Congestion control times its resends adaptively whatever conn_resend_adaptive says.
std::int32_t lowest_resend_rate(const conn_settings &settings) {
    return settings.resend_adaptive || settings.congestion_control ? adaptive_resend_floor : 1;
}

const conn_key *conn_key_of(config_entry &entry) {
    // key_is marks the entry as known on a match, so a conn key counts as taken even when its
    // value is refused later.
    for (std::size_t i = 0; i < conn_key_count; ++i)
        if (key_is(entry, conn_keys[i].name))
            return &conn_keys[i];
    return nullptr;
}

// Takes one entry into settings; switches_only: only flags (the first pass).
void take_entry(config_document *document, config_entry &entry, const driver_record *driver,
                conn_settings &settings, const conn_settings &switches, bool switches_only) {
    const conn_key *key = conn_key_of(entry);
    if (!key)
        return;
    // Flags come before the switches_only test because they are all the first pass takes; there
    // settings and switches are the same object.
    if (key->form == conn_key_form::flag) {
        settings.*key->field = config_switch(entry.value);
        return;
    }
    if (switches_only)
        return;
    if (key->form == conn_key_form::own) {
        settings.*key->field = key->own_reading(entry.value);
        return;
    }
    // The row is shared by all drivers, so the bound is changed in a copy. A conn_resend_rate of
    // 10 passes with both switches off and is refused with either on.
    integer_range range = key->range;
    if (key->lowest_for)
        range.lowest = key->lowest_for(switches);
    std::int32_t taken = 0;
    if (!config_integer_in(entry.value, range, &taken)) {
        refuse_value(*document, entry, driver, key->range.text);
        return;
    }
    // The range was checked before rounding up, yet the result stays within it, since 65536 is
    // itself a power of two: 40000 gives 65536.
    settings.*key->field =
        key->form == conn_key_form::queue_size ? config_queue_size(entry.value) : taken;
}

} // namespace

// A row of form own must supply own_reading, which take_entry calls without a null check.
const conn_key conn_keys[] = {
    {"conn_outqueue_size",
     &conn_settings::outqueue_size,
     conn_key_form::queue_size,
     {0, 1, largest_queue_size, "1 to 65536, raised to a power of two; 0 gives 1"},
     nullptr},
    {"conn_inqueue_size",
     &conn_settings::inqueue_size,
     conn_key_form::queue_size,
     {0, 1, largest_queue_size, "1 to 65536, raised to a power of two; 0 gives 1"},
     nullptr},
    {"conn_resend_rate",
     &conn_settings::resend_rate,
     conn_key_form::integer,
     {default_conn_settings.resend_rate, 1, longest_resend_rate,
      "1 to 3600000 ms (20 to 3600000 with conn_resend_adaptive or conn_congestion_control on); "
      "0 gives 1000"},
     lowest_resend_rate},
    {"conn_resend_adaptive", &conn_settings::resend_adaptive, conn_key_form::flag, {}, nullptr},
    {"conn_keepalive",
     &conn_settings::keepalive,
     conn_key_form::own,
     {},
     nullptr,
     liveness_milliseconds},
    {"conn_timeout",
     &conn_settings::timeout,
     conn_key_form::own,
     {},
     nullptr,
     liveness_milliseconds},
    {"conn_farewell", &conn_settings::farewell, conn_key_form::flag, {}, nullptr},
    {"conn_congestion_control", &conn_settings::congestion_control, conn_key_form::flag, {},
     nullptr},
};
const std::size_t conn_key_count = sizeof conn_keys / sizeof conn_keys[0];

std::int32_t read_conn_config(driver_record *driver, config_document *document,
                              const char *section) {
    if (!driver->settings) {
        auto *own = mem_new<conn_settings>();
        if (!own) {
            document->out_of_memory = true;
            return 0;
        }
        *own = default_conn_settings;
        driver->settings = own;
    }
    // "conns" is left out of the second slot so that its entries are not read, or refused, twice.
    config_section *read[2] = {find_section(*document, "conns"), nullptr};
    if (section && std::strcmp(section, "conns") != 0)
        read[1] = find_section(*document, section);
    conn_settings &settings = *driver->settings;
    // First the switches as the sections leave them, then every key in order against them.
    conn_settings switches = settings;
    for (config_section *s : read)
        for (config_entry &entry : entries_of(*document, s))
            take_entry(document, entry, driver, switches, switches, true);
    for (config_section *s : read)
        for (config_entry &entry : entries_of(*document, s))
            take_entry(document, entry, driver, settings, switches, false);
    return 1;
}

} // namespace zanvo
