#include "config/conn_config.h"

#include "config/config_file.h"
#include "config/config_values.h"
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

} // namespace

std::int32_t read_conn_config(driver_record *driver, std::FILE *file, const char *section) {
    if (!driver->settings) {
        auto *own = mem_new<conn_settings>();
        if (!own)
            return 0;
        *own = default_conn_settings;
        driver->settings = own;
    }
    if (find_section(file, section) != 0)
        return 1;
    conn_settings &settings = *driver->settings;
    const char *key = nullptr;
    const char *value = nullptr;
    while (read_key(file, &key, &value) == 0) {
        if (std::strcmp(key, "conn_outqueue_size") == 0) {
            settings.outqueue_size = config_queue_size(value);
        } else if (std::strcmp(key, "conn_inqueue_size") == 0) {
            settings.inqueue_size = config_queue_size(value);
        } else if (std::strcmp(key, "conn_resend_rate") == 0) {
            std::int32_t rate = config_integer(value);
            settings.resend_rate = rate != 0 ? rate : default_conn_settings.resend_rate;
        } else if (std::strcmp(key, "conn_resend_adaptive") == 0) {
            settings.resend_adaptive = config_switch(value);
        } else if (std::strcmp(key, "conn_keepalive") == 0) {
            settings.keepalive = liveness_milliseconds(value);
        } else if (std::strcmp(key, "conn_timeout") == 0) {
            settings.timeout = liveness_milliseconds(value);
        } else if (std::strcmp(key, "conn_farewell") == 0) {
            settings.farewell = config_switch(value);
        } else if (std::strcmp(key, "conn_congestion_control") == 0) {
            settings.congestion_control = config_switch(value);
        }
    }
    return 1;
}

} // namespace zanvo
