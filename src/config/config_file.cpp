// read_config_file: finds the file, reads it once and hands it to every registered driver.
#include "config/config_file.h"

#include "platform/file_status.h"
#include "registry/registry.h"

#include <cstdio>
#include <cstring>

namespace zanvo {

namespace {

// Each driver reads its own keys, then the conn keys of "conns" and of its own section; results
// are not looked at and every driver is visited.
std::int32_t read_driver_config(std::int32_t number, void *context) {
    auto *document = static_cast<config_document *>(context);
    driver_record *driver = find_driver(number);
    if (!driver)
        return 0;
    if (driver->read_config)
        driver->read_config(driver, document);
    if (driver->conns.read_conn_config)
        driver->conns.read_conn_config(driver, document, driver->conn_section);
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

std::int32_t read_config_file(const char *path, const config_listener *listener) {
    char name[config_path_size];
    const char *file_name = config_file_name;
    if (path) {
        // A name that cannot fit is never looked up: the system might take a longer one.
        if (std::strlen(path) >= config_path_size)
            return config_unreadable;
        platform::path_kind kind = platform::query_path(path);
        if (kind == platform::path_kind::missing)
            return config_missing;
        if (!build_name(name, path, kind == platform::path_kind::directory))
            return config_unreadable;
        file_name = name;
    }
    platform::regular_file file;
    if (platform::open_regular_file(file_name, &file) != platform::open_outcome::opened)
        return config_unreadable;
    config_document document;
    document.listener = listener;
    read_outcome outcome = read_document(document, file);
    platform::close_regular_file(file);
    if (outcome != read_outcome::read)
        return outcome == read_outcome::out_of_memory ? config_no_memory : config_unreadable;
    set_for_each(registered_drivers(), read_driver_config, &document);
    note_unread(document);
    bool short_of_memory = document.out_of_memory;
    release_document(document);
    return short_of_memory ? config_no_memory : config_read;
}

} // namespace zanvo
