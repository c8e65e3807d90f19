/*
 * Gives each named row of class_table its own driver set: all are made together, looked up by
 * class id, and destroyed together.
 */
#include "registry/class_table.h"

#include "base/driver_record.h"

namespace zanvo {

// One row per class id, in their order (class_none to class_local).
static_assert(class_none == 0 && class_local == 4 && class_local < class_count);
class_entry class_table[class_count] = {
    {"None", 0, nullptr},   {"Internet", 0, nullptr}, {"IPX", 0, nullptr},
    {"Serial", 0, nullptr}, {"Local", 0, nullptr},
};

bool create_class_sets() {
    bool made = true;
    for (class_entry &row : class_table) {
        if (!row.name)
            continue;
        row.set = set_create();
        // A failure does not end the loop, so the remaining named rows are still tried.
        made = made && row.set != nullptr;
    }
    return made;
}

void destroy_class_sets() {
    for (class_entry &row : class_table) {
        if (!row.name)
            continue;
        set_destroy(row.set);
        row.set = nullptr;
    }
}

driver_set class_set(std::int32_t class_id) {
    // Ids 5 to 15 pass this check and give null from their nameless rows.
    if (class_id < 0 || class_id >= class_count)
        return nullptr;
    return class_table[class_id].set;
}

} // namespace zanvo
