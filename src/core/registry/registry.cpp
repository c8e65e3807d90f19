#include "core/registry/registry.h"

#include "core/heap/memory.h"
#include "core/lifecycle.h"
#include "core/registry/class_table.h"
#include "drivers/builtin_drivers.h"
#include "wrapper/wrapper_driver.h"

namespace zanvo {

namespace {
registry_entry *registry_head = nullptr;

std::int32_t first_free_auto_number() {
    for (std::int32_t number = 8; number <= 15; ++number) {
        if (!set_test(registered_drivers(), number))
            return number;
    }
    return 0;
}

void set_membership(driver_set set, std::int32_t number, bool member) {
    // class_set gives null for a class that is out of range or unnamed; such a driver is
    // registered without class membership.
    if (!set)
        return;
    if (member)
        set_add(set, number);
    else
        set_remove(set, number);
}
} // namespace

void install_wrapper_slots(driver_record *driver) {
    if (driver->openconn)
        return;
    driver->openconn = wrapper_driver.openconn;
    driver->closeconn = wrapper_driver.closeconn;
    driver->listen = wrapper_driver.listen;
    driver->poll_listen = wrapper_driver.poll_listen;
    driver->connect = wrapper_driver.connect;
    driver->poll_connect = wrapper_driver.poll_connect;
    driver->send_rdm = wrapper_driver.send_rdm;
    driver->receive_rdm = wrapper_driver.receive_rdm;
    driver->query_rdm = wrapper_driver.query_rdm;
    driver->ignore_rdm = wrapper_driver.ignore_rdm;
    driver->conn_stats = wrapper_driver.conn_stats;
    driver->read_conn_config = wrapper_driver.read_conn_config;
}

std::int32_t register_driver(std::int32_t number, driver_record *driver) {
    install_wrapper_slots(driver);
    if (number == 0)
        number = first_free_auto_number();
    if (number == 0)
        return 0;
    driver_set klass = class_set(driver->class_id);
    set_membership(registered_drivers(), number, true);
    set_membership(klass, number, true);
    auto *entry = mem_new<registry_entry>();
    if (!entry) {
        set_membership(klass, number, false);
        set_membership(registered_drivers(), number, false);
        return 0;
    }
    *entry = registry_entry{number, driver, registry_head};
    registry_head = entry;
    return number;
}

driver_record *find_driver(std::int32_t number) {
    for (registry_entry *entry = registry_head; entry; entry = entry->next) {
        // Compares the whole number, unlike the sets, which use the low five bits.
        if (entry->number == number)
            return entry->driver;
    }
    return nullptr;
}

driver_record *find_initialised_driver(std::int32_t number) {
    driver_set initialised = initialised_drivers();
    // Both tests matter: with driver 3 initialised, 35 passes set_test as member 3, but
    // find_driver gives null unless an entry was registered as 35. The null check covers calls
    // made before the sets exist.
    return initialised && set_test(initialised, number) ? find_driver(number) : nullptr;
}

void free_registry() {
    while (registry_head) {
        registry_entry *next = registry_head->next;
        mem_free(registry_head);
        registry_head = next;
    }
}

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
    free_registry();
    bool all = true;
    for (const builtin &b : order)
        all = register_driver(b.number, b.driver) != 0 && all;
    return all;
}

} // namespace zanvo
