// read_config_file: finds the file, opens it and hands it to every registered driver.
#include "config/config_file.h"

#include "platform/file_status.h"
#include "registry/registry.h"

namespace zanvo {

namespace {

// Each driver reads the shared "conns" section first, then its own sections; results are not
// looked at and every driver is visited.
std::int32_t read_driver_config(std::int32_t number, void *context) {
    auto *file = static_cast<std::FILE *>(context);
    driver_record *driver = find_driver(number);
    if (!driver)
        return 0;
    if (driver->conns.read_conn_config)
        driver->conns.read_conn_config(driver, file, "conns");
    if (driver->read_config)
        driver->read_config(driver, file);
    return 0;
}

// Puts the file name for an existing path into name: the path itself, or its "zanvo.cfg" when
// it names a directory. False when the name does not fit: a cut name could open another file.
bool build_name(char (&name)[config_path_size], const char *path, bool directory) {
    int length = directory ? std::snprintf(name, sizeof name, "%s/%s", path, config_file_name)
                           : std::snprintf(name, sizeof name, "%s", path);
    return length >= 0 && static_cast<std::size_t>(length) < sizeof name;
}

} // namespace

std::int32_t read_config_file(const char *path) {
    char name[config_path_size];
    const char *file_name = config_file_name;
    if (path) {
        platform::path_kind kind = platform::query_path(path);
        if (kind == platform::path_kind::missing)
            return 1;
        if (!build_name(name, path, kind == platform::path_kind::directory))
            return 2;
        file_name = name;
    }
    // Opened as bytes: config_read_line drops the carriage return of a CR LF line end itself, so
    // a file reads the same on every platform.
    std::FILE *file = std::fopen(file_name, "rb");
    if (!file)
        return 2;
    set_for_each(registered_drivers(), read_driver_config, file);
    std::fclose(file);
    return 0;
}

} // namespace zanvo
