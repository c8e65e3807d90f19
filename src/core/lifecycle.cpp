#include "core/lifecycle.h"

#include "base/hooks.h"
#include "channels/channels.h"
#include "config/config_file.h"
#include "conns/conns.h"
#include "drivers/builtin_drivers.h"
#include "platform/environment.h"
#include "registry/registry.h"
#include "wrapper/wrapper_driver.h"

#include <atomic>

namespace zanvo {

namespace {

// Atomic so that a test thread's read of the flag is no data race with the init before it; the
// documented rules order init and shutdown against every other call.
std::atomic<bool> library_initialised{false};
bool hook_registered = false;

std::int32_t accept_and_keep(void (*)()) {
    return 0;
}

exit_registration_fn exit_registration = accept_and_keep;

void exit_hook() {
    library_shutdown();
}

std::int32_t detect_one(std::int32_t number, void *) {
    driver_record *driver = find_driver(number);
    if (driver && driver->detect && driver->detect() != 0) {
        set_add(detected_drivers(), number);
        set_add(last_detected_drivers(), number);
    }
    return 0;
}

std::int32_t init_one(std::int32_t number, void *) {
    driver_record *driver = find_driver(number);
    if (driver && driver->init && driver->init() == 0)
        set_add(initialised_drivers(), number);
    return 0;
}

std::int32_t exit_one(std::int32_t number, void *) {
    driver_record *driver = find_driver(number);
    if (driver && driver->exit)
        driver->exit();
    return 0;
}

driver_set detect_drivers(driver_set wanted) {
    set_clear(last_detected_drivers());
    set_for_each(wanted, detect_one, nullptr);
    return last_detected_drivers();
}

driver_set init_drivers(driver_set wanted) {
    set_for_each(wanted, init_one, nullptr);
    return initialised_drivers();
}

void exit_drivers() {
    if (!initialised_drivers())
        return;
    set_for_each(initialised_drivers(), exit_one, nullptr);
    set_clear(initialised_drivers());
}

// The steps of shutdown. Each tolerates a part that init never made, so a failed init is undone
// by the same code.
void tear_down() {
    conn_list_close_all();
    channel_list_close_all();
    exit_drivers();
    free_registry();
    lock_hooks.create_lock = nullptr;
    time_hook = nullptr;
    library_initialised.store(false, std::memory_order_relaxed);
}

// Registers the nine built-in drivers under 1-9; false when one of them could not be registered.
bool register_builtin_drivers() {
    struct builtin {
        std::int32_t number;
        driver_record *driver;
    };
    const builtin order[] = {
        {4, &berkeley_sockets_driver}, {3, &udp_driver},         {2, &winsock_dos_driver},
        {1, &no_network_driver},       {5, &ipx_dos_driver},     {6, &serial_dos_driver},
        {7, &serial_linux_driver},     {8, &serial_beos_driver}, {9, &local_host_driver},
    };
    bool all = true;
    for (const builtin &b : order)
        all = register_driver(b.number, b.driver) != 0 && all;
    return all;
}

// Builds the library's state; false when memory ran out on the way. Every driver without conns
// of its own gets the Wrapper's.
bool build_state() {
    if (!create_registry(&wrapper_driver) || !register_builtin_drivers())
        return false;
    return channel_list_create() && conn_list_create();
}

// The host's configuration file: the one ZANVO_CONFIG names, read into the registered drivers
// before any of them is initialised. No variable or an empty one: nothing is read, 0. A host
// that names a file means it: a name that leads to no regular file, or that does not fit the
// reader's name buffer, gives init_settings_unreadable, and a reading that ran out of memory 1.
std::int32_t read_host_config() {
    char path[config_path_size];
    std::int64_t length = platform::environment_text(config_variable, path, sizeof path);
    if (length == platform::no_variable || length == 0)
        return 0;
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path)
        return init_settings_unreadable;
    switch (read_config_file(path)) {
    case config_read:
        return 0;
    case config_no_memory:
        return 1;
    default:
        return init_settings_unreadable;
    }
}

// A short-lived work set; the passes below run only when all of theirs were made.
struct work_sets {
    driver_set wanted = set_create();
    driver_set a = set_create();
    driver_set b = set_create();
    driver_set c = set_create();
    bool made() const { return wanted && a && b && c; }
    ~work_sets() {
        set_destroy(wanted);
        set_destroy(a);
        set_destroy(b);
        set_destroy(c);
    }
};

} // namespace

bool library_is_initialised() {
    return library_initialised.load(std::memory_order_relaxed);
}

bool exit_hook_registered() {
    return hook_registered;
}

exit_registration_seam replace_exit_registration(exit_registration_seam replacement) {
    exit_registration_seam previous{exit_registration, hook_registered};
    exit_registration = replacement.registration;
    hook_registered = replacement.hook_registered;
    return previous;
}

std::int32_t library_init() {
    if (library_is_initialised())
        return 0;
    library_initialised.store(true, std::memory_order_relaxed);
    if (!lock_hooks.create_lock)
        install_default_lock_hooks();
    if (!time_hook)
        time_hook = default_time_hook;
    time_hook();
    seed_connect_ids();
    if (!build_state()) {
        tear_down();
        return 1;
    }
    if (std::int32_t settings = read_host_config(); settings != 0) {
        tear_down();
        return settings;
    }
    if (hook_registered)
        return 0;
    if (exit_registration(exit_hook) != 0) {
        tear_down();
        return 1;
    }
    hook_registered = true;
    return 0;
}

std::int32_t library_shutdown() {
    if (!library_is_initialised())
        return 1;
    tear_down();
    return 0;
}

std::int32_t library_initdriver(std::int32_t number) {
    // Out of memory for the work sets: nothing is detected or initialised this time.
    if (work_sets w; w.made()) {
        set_add(w.wanted, number);
        set_union(w.c, w.wanted);
        set_union(w.b, w.c);
        set_subtract(w.b, detected_drivers());
        detect_drivers(w.b);
        set_union(w.b, w.c);
        set_subtract(w.b, detected_drivers());
        set_union(w.a, w.c);
        set_subtract(w.a, w.b);
        set_subtract(w.a, initialised_drivers());
        init_drivers(w.a);
    }
    return set_test(initialised_drivers(), number);
}

} // namespace zanvo
