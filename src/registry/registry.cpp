/*
 * Keeps a linked list of entries beside sets that are indexed by the same driver numbers.
 * Registration puts an entry at the head of the list and marks its number in the registered set
 * and in the set of its class; look-ups walk from the head. create_registry has to run before a
 * driver asks for an automatic number, because that search reads the registered set.
 */
#include "registry/registry.h"

#include "heap/memory.h"
#include "registry/class_table.h"

namespace zanvo {

namespace {
registry_entry *registry_head = nullptr;
driver_set registered_set = nullptr;
driver_set detected_set = nullptr;
driver_set initialised_set = nullptr;
driver_set last_detected_set = nullptr;
driver_set *const driver_sets[] = {&registered_set, &detected_set, &initialised_set,
                                   &last_detected_set};
const driver_record *conn_slot_source = nullptr;

// With 8 and 9 registered this gives 10; with all of 8 to 15 taken it gives 0, which
// register_driver returns as failure.
std::int32_t first_free_auto_number() {
    for (std::int32_t number = 8; number <= 15; ++number) {
        if (!set_test(registered_set, number))
            return number;
    }
    return 0;
}

void set_membership(driver_set set, std::int32_t number, bool member) {
    // A class id without a set arrives here as null, and the driver is then registered without a
    // class.
    if (!set)
        return;
    if (member)
        set_add(set, number);
    else
        set_remove(set, number);
}
} // namespace

bool create_registry(const driver_record *conn_slots) {
    conn_slot_source = conn_slots;
    bool made = true;
    for (driver_set *set : driver_sets) {
        *set = set_create();
        made = made && *set;
    }
    return made && create_class_sets();
}

void free_registry() {
    while (registry_head) {
        registry_entry *next = registry_head->next;
        mem_free(registry_head);
        registry_head = next;
    }
    destroy_class_sets();
    for (driver_set *set : driver_sets) {
        set_destroy(*set);
        *set = nullptr;
    }
    conn_slot_source = nullptr;
}

driver_set registered_drivers() {
    return registered_set;
}
driver_set detected_drivers() {
    return detected_set;
}
driver_set initialised_drivers() {
    return initialised_set;
}
driver_set last_detected_drivers() {
    return last_detected_set;
}

void install_conn_slots(driver_record *driver) {
    if (!driver->conns.openconn && conn_slot_source)
        driver->conns = conn_slot_source->conns;
}

std::int32_t register_driver(std::int32_t number, driver_record *driver) {
    // Comes before the steps that can fail, so the driver keeps the slots even when 0 is returned.
    install_conn_slots(driver);
    if (number == 0)
        number = first_free_auto_number();
    if (number == 0)
        return 0;
    driver_set klass = class_set(driver->class_id);
    set_membership(registered_set, number, true);
    set_membership(klass, number, true);
    auto *entry = mem_new<registry_entry>();
    if (!entry) {
        set_membership(klass, number, false);
        set_membership(registered_set, number, false);
        return 0;
    }
    *entry = registry_entry{number, driver, registry_head};
    registry_head = entry;
    return number;
}

driver_record *find_driver(std::int32_t number) {
    for (registry_entry *entry = registry_head; entry; entry = entry->next) {
        if (entry->number == number)
            return entry->driver;
    }
    return nullptr;
}

driver_record *find_initialised_driver(std::int32_t number) {
    driver_set initialised = initialised_drivers();
    // The set test counts only the low five bits, find_driver the whole number: 35 passes the test
    // when 3 is initialised, but gives null unless an entry 35 exists.
    return initialised && set_test(initialised, number) ? find_driver(number) : nullptr;
}

} // namespace zanvo
